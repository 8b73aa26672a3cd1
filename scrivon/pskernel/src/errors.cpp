// Errors (errordict, $error, .errorhandler, handleerror), the entry points that run files and
// strings, and the charstring walk of type1forall.
#include <cstdio>
#include <cstring>

#include "kernelops.h"
#include "pscodecs/charstring.h"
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

uint32_t SerialBelow(int level) { return level > 0 ? PS_LocalVM.levels[level - 1].serial : 0; }

// The texts the entry points show as their outer frame (execstack, $error's estack) are copies
// in local VM, read-only: never the caller's memory, which is gone or changed after the call.
// One copy per nesting depth and save level is reused, so that a host running many texts (every
// GUI event, every statement of the standard input) does not use memory up; a kept frame string
// may show a later text, never freed memory.
struct FrameText {
  uint8_t* body = nullptr;
  int capacity = 0;
  int level = -1;
  uint32_t serial = 0;
};
constexpr int kFrameDepths = 8;
FrameText g_frameTexts[kFrameDepths];
int g_frameDepth = 0;

PSObject ReadOnlyCopy(const char* text, FrameText* reuse) {
  static uint8_t empty[1] = {0};
  size_t n = strlen(text);
  if (n > 65535) n = 65535;  // a string's length is 16 bits
  int level = PS_currentlevel();
  uint8_t* body = nullptr;
  if (reuse && reuse->body && reuse->level == level && reuse->serial == SerialBelow(level) &&
      static_cast<int>(n) <= reuse->capacity) {
    body = reuse->body;
  } else {
    int capacity = static_cast<int>(n);
    if (reuse && reuse->level == level && capacity < reuse->capacity * 2) capacity = reuse->capacity * 2;
    if (capacity < 64) capacity = 64;
    if (capacity > 65535) capacity = 65535;
    int mode = PS_GlobalMode;
    PS_GlobalMode = 0;
    body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(capacity) + 1, 1));
    PS_GlobalMode = mode;
    if (body && reuse) *reuse = FrameText{body, capacity, level, SerialBelow(level)};
  }
  PSObject o{};
  o.tag = PS_STRING | PS_NOWRITE;
  o.savelevel = static_cast<uint8_t>(level);
  if (!body) {
    o.value.bytes = empty;
    return o;
  }
  memcpy(body, text, n);
  o.length = static_cast<uint16_t>(n);
  o.value.bytes = body;
  return o;
}

// The outer frame of a run at the current nesting depth.
class FrameScope {
 public:
  explicit FrameScope(const char* text)
      : frame_{nullptr, ReadOnlyCopy(text, g_frameDepth < kFrameDepths ? &g_frameTexts[g_frameDepth] : nullptr)} {
    g_frameDepth++;
  }
  ~FrameScope() { g_frameDepth--; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  PSExecFrame* frame() { return &frame_; }

 private:
  PSExecFrame frame_;
};

// A stream that could not be made is reported like any error: recorded, then handleerror.
int EntryFailure(int err, const char* what) {
  PSObject o = ReadOnlyCopy(what, nullptr);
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
  FrameScope outer(text);
  int r = PS_exec_Stream(slot, outer.frame(), toplevel);
  CloseOwnSlot(slot, generation);
  if (r) PS_handleerror(r);
  return r;
}

// The copies of the stacks that $error holds.  One set is made per save level and reused by every
// error recorded at that level, so that a loop of caught errors does not use memory up; a copy
// grows (doubling) when a stack is deeper than it.  The copies are local VM at the current level:
// what they hold is never younger than they are, and a restore below that level takes them
// with it (the next error makes a new set).
struct StackCopy {
  PSObject* body = nullptr;
  int capacity = 0;
  int level = -1;
  uint32_t serial = 0;  // of the save that left the level below (level > 0)
};
StackCopy g_copies[3];


// n elements to fill, or null (VMerror).
PSObject* CopyBody(StackCopy& c, int n, PSObject* array) {
  int level = PS_currentlevel();
  bool alive = c.body && c.level == level && c.serial == SerialBelow(level);
  if (!alive || n > c.capacity) {
    int capacity = alive ? c.capacity : 0;
    capacity = capacity * 2 > n ? capacity * 2 : n;
    if (capacity < 16) capacity = 16;
    if (capacity > 65535) capacity = n;
    if (capacity > 65535) return nullptr;
    int mode = PS_GlobalMode;
    PS_GlobalMode = 0;
    PSObject fresh;
    int e = PS_newarray(&fresh, capacity);
    PS_GlobalMode = mode;
    if (e) return nullptr;
    c.body = fresh.value.elements;
    c.capacity = capacity;
    c.level = level;
    c.serial = SerialBelow(level);
  }
  *array = PSObject{};
  array->tag = PS_ARRAY;
  array->savelevel = array->storelevel = static_cast<uint8_t>(level);
  array->length = static_cast<uint16_t>(n);
  array->value.elements = c.body;
  return c.body;
}

}  // namespace

int PS_recorderror(int err, PSExecFrame* frame, const PSObject* obj) {
  InternKeys();
  Define(g_keys.newerror, PS_makebool(1));
  Define(g_keys.errorname, PS_makename(static_cast<uint32_t>(err), 0));
  Define(g_keys.command, obj ? *obj : PS_makenull());

  PSObject array;
  if (PSObject* body = CopyBody(g_copies[0], PS_VStackCount, &array)) {
    if (PS_VStackCount) memcpy(body, PS_VStack, sizeof(PSObject) * static_cast<size_t>(PS_VStackCount));
    Define(g_keys.ostack, array);
  } else {
    PS_message("ERROR: Can't allocate array for saving operand stack", nullptr);
  }

  if (PSObject* body = CopyBody(g_copies[1], PS_DictStack.depth, &array)) {
    for (int i = 0; i < PS_DictStack.depth; i++) {
      PSObject d{};
      d.tag = PS_DICT;
      d.value.dict = PS_DictStack.dicts[i];
      body[i] = d;
    }
    Define(g_keys.dstack, array);
  }

  int levels = 0;
  for (const PSExecFrame* f = frame; f; f = f->caller) levels++;
  if (PSObject* body = CopyBody(g_copies[2], levels, &array)) {
    int i = 0;
    for (const PSExecFrame* f = frame; f; f = f->caller) body[i++] = f->current;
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
  // errordict's own handler, taken from errordict: a name looked up on the dictionary stack
  // could find a procedure that untrusted code left in a dictionary there.  Without one, the
  // name as before (a host without the kernel's prolog).
  int i = PS_ErrorDict && PS_ErrorDict->entries ? PS_known(PS_ErrorDict, g_keys.handleerror) : -1;
  if (i >= 0 && IsProc(&PS_ErrorDict->entries[i].value)) {
    PSObject handler = PS_ErrorDict->entries[i].value;
    PS_runbody(&handler, nullptr);
    return err;
  }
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
    FrameScope outer(text);
    r = PS_exec_Stream(slot, outer.frame(), 1);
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
  PSC_CharstringReader reader;
  PSC_CharstringBegin(&reader, bytes, static_cast<size_t>(length), skip > 0 ? skip : 0);
  int result = 0;
  PSC_CharstringToken token;
  for (int kind; result == 0 && (kind = PSC_CharstringNext(&reader, &token)) > 0;) {
    if (kind == PSC_CS_NUMBER)
      PushWalk(PS_makeint(token.number));
    else
      result = Command(token.op == 12 ? 32 + token.escape : token.op, handler);
  }
  return result;
}
