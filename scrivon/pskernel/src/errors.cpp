// Errors (errordict, $error, .errorhandler, handleerror), the entry points that run files and
// strings, and the charstring walk of type1forall.
#include <cstdio>
#include <cstring>

#include "kernelops.h"
#include "pskernel/psscan.h"

int PS_InErrorHandler = 0;

using namespace kops;

namespace {

struct ErrorKeys {
  uint32_t newerror, errorname, command, ostack, estack, dstack, handleerror, Default;
};
ErrorKeys g_keys;

void InternKeys() {
  if (g_keys.newerror) return;
  g_keys.newerror = PS_name("newerror", 0);
  g_keys.errorname = PS_name("errorname", 0);
  g_keys.command = PS_name("command", 0);
  g_keys.ostack = PS_name("ostack", 0);
  g_keys.estack = PS_name("estack", 0);
  g_keys.dstack = PS_name("dstack", 0);
  g_keys.handleerror = PS_name("handleerror", 0);
  g_keys.Default = PS_name("Default", 0);
}

const char* ErrorText(int err) { return PS_namestring(static_cast<uint32_t>(err)); }

void Define(uint32_t key, const PSObject& value) {
  if (PS_ErrorInfoDict) PS_def(PS_ErrorInfoDict, key, &value);
}

// An entry point's own stream slot belongs to the entry point: it is made at level 0, so that a
// restore inside the run does not close the input under it, and the entry point closes it.
void OwnSlot(int slot) { PS_fileslot(slot)->savelevel = 0; }

void CloseOwnSlot(int slot, uint16_t generation) {
  PSFile* f = PS_fileslot(slot);
  if (f->savelevel >= 0 && f->generation == generation) PS_closefile(slot);
}

PSObject TextObject(const char* text) {
  PSObject o{};
  o.tag = PS_STRING;
  size_t n = strlen(text);
  o.length = static_cast<uint16_t>(n > 65535 ? 65535 : n);
  o.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  return o;
}

// A stream that could not be made is reported like any error: recorded, then handleerror.
int EntryFailure(int err, const char* what) {
  PSObject o = TextObject(what);
  PS_recorderror(err, nullptr, &o);
  return PS_handleerror(err);
}

int RunString(const char* text, int toplevel) {
  if (!text) text = "";
  size_t n = strlen(text);
  if (n > INT32_MAX) n = INT32_MAX;
  int slot;
  if (int e = PS_stringfile(reinterpret_cast<const uint8_t*>(text), static_cast<int>(n), &slot))
    return EntryFailure(e, text);
  OwnSlot(slot);
  uint16_t generation = PS_fileslot(slot)->generation;
  PSExecFrame outer{nullptr, TextObject(text)};
  int r = PS_exec_Stream(slot, &outer, toplevel);
  CloseOwnSlot(slot, generation);
  if (r) PS_handleerror(r);
  return r;
}

}  // namespace

int PS_recorderror(int err, PSExecFrame* frame, const PSObject* obj) {
  InternKeys();
  Define(g_keys.newerror, PS_makebool(1));
  Define(g_keys.errorname, PS_makename(static_cast<uint32_t>(err), 0));
  Define(g_keys.command, obj ? *obj : PS_makenull());

  PSObject array;
  if (PS_newarray(&array, PS_VStackCount) == 0) {
    if (PS_VStackCount) memcpy(array.value.elements, PS_VStack, sizeof(PSObject) * static_cast<size_t>(PS_VStackCount));
    Define(g_keys.ostack, array);
  } else {
    PS_message("ERROR: Can't allocate array for saving operand stack", nullptr);
  }

  if (PS_newarray(&array, PS_DictStack.depth) == 0) {
    for (int i = 0; i < PS_DictStack.depth; i++) {
      PSObject d{};
      d.tag = PS_DICT;
      d.value.dict = PS_DictStack.dicts[i];
      array.value.elements[i] = d;
    }
    Define(g_keys.dstack, array);
  }

  int levels = 0;
  for (const PSExecFrame* f = frame; f; f = f->caller) levels++;
  if (PS_newarray(&array, levels) == 0) {
    int i = 0;
    for (const PSExecFrame* f = frame; f; f = f->caller) array.value.elements[i++] = f->current;
    Define(g_keys.estack, array);
  }
  return err;
}

int PS_error(int err, PSExecFrame* frame, const PSObject* obj) {
  if (err <= 0) return err;
  int i = (PS_ErrorDict && PS_ErrorDict->entries) ? PS_known(PS_ErrorDict, static_cast<uint32_t>(err)) : -1;
  if (i >= 0) {
    PSObject handler = PS_ErrorDict->entries[i].value;
    if (!IsProc(&handler)) {
      PS_message("ERROR: ignore invalid type error handler for ", ErrorText(err));
    } else if (PS_InErrorHandler) {
      PS_message("ERROR: ignore recursive calling error handler for ", ErrorText(err));
    } else if (PS_VStackCount + 1 >= PS_VSTACK_MARGIN) {
      // At the operand stack's margin the procedure could not run a single object: the error
      // is recorded as if there were none.
    } else {
      PS_InErrorHandler = 1;
      // The loop keeps room for six objects above every operator's operands.
      if (obj && PS_VStackCount < PS_VSTACK_SIZE) PS_VStack[PS_VStackCount++] = *obj;
      int r = PS_runbody(&handler, frame);
      PS_InErrorHandler = 0;
      return r;
    }
  }
  return PS_recorderror(err, frame, obj);
}

int KOp_errorhandler(PSExecFrame* frame, const PSObject*) {
  const PSObject* name = Top(0);
  int err = static_cast<int>(name->value.u);
  PSObject obj = *Top(1);
  PS_VStackCount -= 2;
  PS_recorderror(err, frame ? frame->caller : nullptr, &obj);
  // A name without an id (the empty name) still ends the level.
  return Pass(err ? err : Err(PS_Errors.unregistered));
}

int PS_handleerror(int err) {
  InternKeys();
  PSObject name = PS_makename(g_keys.handleerror, 1);
  PS_exec(&name, 1, nullptr);
  return err;
}

int PS_exec_File(const char* path) {
  if (!path) path = "";
  int slot;
  if (int e = PS_file(path, "rb", &slot)) return EntryFailure(e, path);
  OwnSlot(slot);
  uint16_t generation = PS_fileslot(slot)->generation;
  int r = PS_exec_Stream(slot, nullptr, 1);
  CloseOwnSlot(slot, generation);
  if (r) PS_handleerror(r);
  return r;
}

int PS_exec_String(const char* text) { return RunString(text, 1); }

int PS_exec_StringEx(const char* text, int keep) { return RunString(text, keep ? 0 : 1); }

int PS_exec_CustomString(const char* text) {
  if (PS_DictStack.depth < 2) return PS_exec_String(text);
  PSDict* saved = PS_DictStack.dicts[1];
  PS_DictStack.dicts[1] = PS_CustomDict ? PS_CustomDict : PS_GlobalDict;
  int r = PS_exec_String(text);
  if (PS_DictStack.depth >= 2) PS_DictStack.dicts[1] = saved;
  return r;
}

int PS_exec_StringBalanced(const char* text) {
  if (!text) text = "";
  if (xlevel <= 0) return PS_exec_String(text);
  int level = xlevel;
  int marks[PS_PROCMARKS];
  memcpy(marks, PS_ProcMarks, sizeof marks);
  int depth = PS_VStackCount;
  xlevel = 0;
  int slot;
  int r;
  if (int e = PS_stringfile(reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)), &slot)) {
    r = e;
  } else {
    OwnSlot(slot);
    uint16_t generation = PS_fileslot(slot)->generation;
    PSExecFrame outer{nullptr, TextObject(text)};
    r = PS_exec_Stream(slot, &outer, 1);
    CloseOwnSlot(slot, generation);
  }
  xlevel = level;
  memcpy(PS_ProcMarks, marks, sizeof marks);
  if (PS_VStackCount < depth) {
    PS_message("ERROR: Stack underflow in exec of: ", text);
    while (PS_VStackCount < depth) {
      if (PS_VStackCount >= PS_VSTACK_SIZE) {
        PS_message("PS Emulation value stack overflow", nullptr);
        break;
      }
      PS_VStack[PS_VStackCount++] = PS_makeint(0);
    }
  } else if (PS_VStackCount > depth) {
    PS_message("WARNING: Stack overflow in exec of: ", text);
    PS_VStackCount = depth;
  }
  if (r) PS_handleerror(r);
  return r;
}

// ---- The charstring walk ---------------------------------------------------------------------

namespace {

void PushWalk(const PSObject& o) {
  if (PS_VStackCount >= PS_VSTACK_SIZE) {
    PS_message("PS Emulation value stack overflow", nullptr);
    return;
  }
  PS_VStack[PS_VStackCount++] = o;
}

// Runs the handler for command c: 0 or the code to return.
int Command(int c, const PSObject* handler) {
  if (IsDictLike(handler)) {
    const PSDict* d = DictOf(handler);
    int i = PS_known(d, PS_intkey(c));
    if (i < 0) {
      PushWalk(PS_makeint(c));
      i = PS_known(d, g_keys.Default);
      if (i < 0) return Err(PS_Errors.undefined);
    }
    PSObject value = d->entries[i].value;
    if (Type(&value) == PS_ARRAY || Type(&value) == PS_PACKEDARRAY)
      return PS_runbody(&value, nullptr);
    PushWalk(value);
    return Err(PS_Errors.typecheck);
  }
  if (IsProc(handler)) {
    PushWalk(PS_makeint(c));
    return PS_runbody(handler, nullptr);
  }
  return Err(PS_Errors.typecheck);
}

}  // namespace

int PS_type1walk(const uint8_t* bytes, int length, int skip, const PSObject* handler) {
  InternKeys();
  if (!bytes || length <= 0) return 0;
  // The charstring encryption of the Type 1 font format.
  uint8_t* plain = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(length), "type1walk"));
  if (!plain) return Err(PS_Errors.VMerror);
  uint32_t r = 4330;
  for (int i = 0; i < length; i++) {
    uint8_t c = bytes[i];
    plain[i] = static_cast<uint8_t>(c ^ (r >> 8));
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
  }
  int result = 0;
  int i = skip > 0 ? skip : 0;
  while (i < length && result == 0) {
    int v = plain[i++];
    if (v >= 32 && v <= 246) {
      PushWalk(PS_makeint(v - 139));
    } else if (v >= 247 && v <= 254) {
      if (i >= length) break;
      int w = plain[i++];
      PushWalk(PS_makeint(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108));
    } else if (v == 255) {
      if (i + 4 > length) break;
      uint32_t n = (uint32_t{plain[i]} << 24) | (uint32_t{plain[i + 1]} << 16) | (uint32_t{plain[i + 2]} << 8) | plain[i + 3];
      i += 4;
      PushWalk(PS_makeint(static_cast<int32_t>(n)));
    } else {
      int c = v;
      if (v == 12) {
        if (i >= length) break;
        c = 32 + plain[i++];
      }
      result = Command(c, handler);
    }
  }
  xfree(plain, "type1walk");
  return result;
}
