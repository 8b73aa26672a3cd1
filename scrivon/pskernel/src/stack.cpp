// Pushes and pops of the operand stack, and the stack printers.
#include <cstring>

#include "pskernel/pskernel.h"

// Keeps the operand stack as one array and a count, where the top object sits at PS_VStackCount -
// 1 and the count is the next free slot. The push functions test for room, write at the count and
// raise it; the pops lower it and leave the old object in the array. The printers walk the same
// array from the bottom up and change nothing.
PSObject* PS_VStack = nullptr;
int PS_VStackCount = 0;
// Raised by PS_pop and PS_popnumber only; PS_popbool and PopString fail without counting.
int PS_PopErrors = 0;

namespace {

// A stack that has no array yet counts as full, so a push then fails instead of writing through
// null.
bool Full() { return !PS_VStack || PS_VStackCount >= PS_VSTACK_SIZE; }

void Console(const char* text) { PS_writeconsole(text, static_cast<int>(strlen(text))); }

}  // namespace

int PS_push(const PSObject* obj) {
  if (Full()) return 1;
  PS_VStack[PS_VStackCount++] = *obj;
  return 0;
}

int PS_pushint(int v) {
  if (Full()) {
    PS_message("PS Emulation value stack overflow", nullptr);
    return 1;
  }
  PS_VStack[PS_VStackCount++] = PS_makeint(v);
  return 0;
}

int PS_pushreal(float v) {
  if (Full()) {
    PS_message("PS Emulation value stack overflow", nullptr);
    return 1;
  }
  PS_VStack[PS_VStackCount++] = PS_makereal(v);
  return 0;
}

void PS_pushbool(int v) {
  // Callers rely on the loop's margin; a caller that does not still must not write past the stack.
  if (Full()) {
    PS_message("PS Emulation value stack overflow", nullptr);
    return;
  }
  PS_VStack[PS_VStackCount++] = PS_makebool(v);
}

int PS_pushstring(const char* text, int copy) {
  if (Full()) {
    PS_message("PS-ERROR: ", "operand stack overflow");
    return 1;
  }
  size_t n = strlen(text);
  // A text of 70000 bytes is cut to its first 65535; without this the cast below would wrap the
  // length to 4464.
  if (n > 65535) n = 65535;  // a string's length is 16 bits
  PSObject o{};
  o.tag = PS_STRING;
  o.length = static_cast<uint16_t>(n);
  // Without copy the object points at the caller's text, which must outlive every use of the
  // object.
  o.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  if (copy) {
    uint8_t* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
    // Nothing has been pushed yet, so a failed allocation leaves the stack as it was.
    if (!body) return 1;
    memcpy(body, text, n);
    o.value.bytes = body;
    if (PS_GlobalMode) o.tag |= PS_GLOBAL;
    o.savelevel = static_cast<uint8_t>(PS_stamplevel());
  }
  PS_VStack[PS_VStackCount++] = o;
  return 0;
}

PSObject* PS_pop(const char* name) {
  if (PS_VStackCount <= 0) {
    PS_message("PS Emulation arithmetic stack underflow", name);
    PS_PopErrors++;
    return nullptr;
  }
  // The result points into the stack itself, so the next push overwrites it; read or copy it
  // before pushing.
  return &PS_VStack[--PS_VStackCount];
}

float PS_popnumber(const char* name) {
  if (PS_VStackCount <= 0) {
    PS_message("PS Emulation arithmetic stack underflow", name);
    PS_PopErrors++;
    return 0.1234567f;
  }
  const PSObject* top = &PS_VStack[PS_VStackCount - 1];
  if (PS_type(top) == PS_INTEGER) {
    PS_VStackCount--;
    return static_cast<float>(top->value.i);
  }
  if (PS_type(top) == PS_REAL) {
    PS_VStackCount--;
    return top->value.r;
  }
  // A value of the wrong type stays on the stack, unlike in PS_popbool, which has already removed
  // it.
  char text[PS_OBJTEXT_SIZE];
  snprintf(text, sizeof text, "%s for operator: %s", PS_namestring(PS_typename(top->tag)), name ? name : "");
  PS_message("Non float value: ", text);
  PS_printstack();
  PS_PopErrors++;
  // The return value alone does not mark failure; a rise in PS_PopErrors does.
  return 0.12345f;
}

int PS_popbool(void) {
  if (PS_VStackCount <= 0) return 0;
  const PSObject* top = &PS_VStack[--PS_VStackCount];
  if (PS_type(top) == PS_BOOLEAN) return top->value.i;
  PS_message("Internal error: ", "Not a boolean when axpected");
  return 0;
}

char* PopString(void) {
  if (PS_VStackCount <= 0) return nullptr;
  const PSObject* top = &PS_VStack[PS_VStackCount - 1];
  if (PS_type(top) != PS_STRING) return nullptr;
  // The extra byte keeps the request above zero for an empty string. The caller owns the block.
  char* copy = static_cast<char*>(xmalloc(top->length + 1u, "PopString"));
  if (!copy) return nullptr;
  if (top->length) memcpy(copy, top->value.bytes, top->length);
  // Drops the string only once the copy exists, so each null return leaves the stack unchanged.
  PS_VStackCount--;
  return copy;
}

void PS_printarray(const PSObject* elements, int n, int depth, int executable) {
  Console(executable ? "{" : "[");
  for (int i = 0; i < n; i++) {
    if (i) Console(" ");
    const PSObject* e = &elements[i];
    // Each level lowers depth by one; at 0 a nested array is printed through PS_objtext instead of
    // being opened.
    if (PS_type(e) == PS_ARRAY && depth > 0)
      PS_printarray(e->value.elements, e->length, depth - 1, (e->tag & PS_EXEC) != 0);
    else
      Console(PS_objtext(e));
  }
  Console(executable ? "}" : "]");
}

void PS_printstack(void) {
  Console("Operand stack: ");
  Console("[");
  for (int i = 0; i < PS_VStackCount; i++) {
    if (i) Console(" ");
    const PSObject* o = &PS_VStack[i];
    if (PS_type(o) == PS_ARRAY)
      PS_printarray(o->value.elements, o->length, 0, (o->tag & PS_EXEC) != 0);
    else
      Console(PS_objtext(o));
  }
  Console("]");
  PS_flushconsole();
}
