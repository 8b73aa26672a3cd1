// Option parameters: host variables that the start-up scripts read and set by name.
#include <cstring>

#include "pskernel/pskernel.h"

namespace {

// Keeps a fixed table of named integers and strings that live in host memory. An entry holds a
// pointer to the host's variable, so a get reads its current value and a set writes straight into
// it; the variables must outlive their use here. Registration compares names as text, while gets
// and sets search by name id through Find_OptParam.
PSOptParam g_params[PS_OPTPARAM_SIZE];
int g_count = 0;

int FindByText(const char* name) {
  for (int i = 0; i < g_count; i++)
    if (strcmp(g_params[i].name, name) == 0) return i;
  return -1;
}

int Register(const char* name, uint8_t tag, void* var, int size) {
  bool integer = tag == PS_INTEGER;
  int i = FindByText(name);
  // A name already present keeps its first variable, whatever the new type; the types decide just
  // the message.
  if (i >= 0) {
    if (PS_type(&g_params[i].object) == tag)
      PS_message("WARNING: double definition of optparam ", name);
    else
      PS_message("ERROR: attempt of redefinition of optparam ", name);
    return i;
  }
  if (g_count >= PS_OPTPARAM_SIZE) {
    PS_message(integer ? "ERROR: Too many optparams, can't register integer "
                       : "ERROR: Too many optparams, can't register string ",
               name);
    return 0;
  }
  PS_message(integer ? "INFO: Registering integer " : "INFO: Registering string ", name);
  PSOptParam& p = g_params[g_count++];
  p.id = 0;
  p.name = name;
  p.object = PSObject{};
  p.object.tag = tag;
  p.object.value.ptr = var;
  // For a string this is the buffer's capacity including the NUL, not the length of its text.
  p.object.length = static_cast<uint16_t>(size);
  return g_count;
}

}  // namespace

int PS_intoptparam(const char* name, int* var) { return Register(name, PS_INTEGER, var, 0); }

int PS_stringoptparam(const char* name, char* buffer, int size) {
  if (size < 0) size = 0;
  // The object's length field has 16 bits; a larger size would wrap when stored.
  if (size > 65535) size = 65535;
  return Register(name, PS_STRING, buffer, size);
}

int Find_OptParam(uint32_t id) {
  for (int i = 0; i < g_count; i++) {
    // Ids are made at the first search that reaches the entry; 0 marks one not made yet.
    if (!g_params[i].id) g_params[i].id = PS_name(g_params[i].name, 0);
    if (g_params[i].id == id) return i;
  }
  // The count itself means not found, which callers test with i >= g_count.
  return g_count;
}

int PS_optparamcount(void) { return g_count; }

const PSOptParam* PS_optparam(int index) { return (index >= 0 && index < g_count) ? &g_params[index] : nullptr; }

int PS_getoptparam(uint32_t id, PSObject* out) {
  int i = Find_OptParam(id);
  if (i >= g_count) return static_cast<int>(PS_Errors.undefined);
  const PSObject& o = g_params[i].object;
  *out = PSObject{};
  if (PS_type(&o) == PS_INTEGER && o.value.ptr) {
    *out = PS_makeint(*static_cast<int*>(o.value.ptr));
  } else if (PS_type(&o) == PS_STRING && o.value.ptr) {
    out->tag = PS_STRING;
    out->value.ptr = o.value.ptr;
    // The result shares the host's buffer and ends at its first NUL, or at the capacity if there
    // is none.
    out->length = static_cast<uint16_t>(strnlen(static_cast<const char*>(o.value.ptr), o.length));
  }
  return 0;
}

int PS_setoptparam(uint32_t id, const PSObject* value) {
  int type = PS_type(value);
  if (type != PS_INTEGER && type != PS_STRING) return static_cast<int>(PS_Errors.typecheck);
  int i = Find_OptParam(id);
  if (i >= g_count) return static_cast<int>(PS_Errors.undefined);
  const PSObject& o = g_params[i].object;
  if (PS_type(&o) != type || !o.value.ptr) return static_cast<int>(PS_Errors.undefinedresult);
  if (type == PS_INTEGER) {
    *static_cast<int*>(o.value.ptr) = value->value.i;
    return 0;
  }
  if (o.length == 0) return 0;
  size_t n = value->length;
  // Longer text is cut to leave room for the NUL: a 10-byte buffer takes 9 bytes. Capacity 0 has
  // returned above, so the subtraction cannot wrap.
  if (n > o.length - 1u) n = o.length - 1u;
  char* buffer = static_cast<char*>(o.value.ptr);
  // The value may be a string PS_getoptparam gave out over this same buffer, so the ranges can
  // overlap.
  if (n) memmove(buffer, value->value.bytes, n);
  buffer[n] = 0;
  return 0;
}
