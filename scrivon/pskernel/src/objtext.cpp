// Objects as text: the display text of the printers and the source form of writeobject.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pskernel/pskernel.h"

// One object at a time is turned into text by a switch on its type. PS_objtext gathers a bounded,
// possibly shortened form in a static buffer. PS_writeobject sends PostScript source straight to a
// stream, recursing into arrays and returning 0 or an error code. Both take names and operators
// from the same helpers, and string bytes from one escape table. PS_StringHook can replace string
// bytes, but only in the written form and only on its own stream. The last two functions order
// objects and test them for equality without building object text.
PSStringHook PS_StringHook;

namespace {

// Text gathered into a fixed buffer; whatever does not fit is dropped, the text stays terminated.
struct Text {
  char* buffer;
  size_t size;
  size_t n = 0;

  // Needs a size of at least 1, because the terminator is stored even when no character fits.
  void Put(const char* s) {
    while (*s && n + 1 < size) buffer[n++] = *s++;
    buffer[n] = 0;
  }
  void PutChar(char c) {
    if (n + 1 < size) buffer[n++] = c;
    buffer[n] = 0;
  }
  __attribute__((format(printf, 2, 3))) void Format(const char* format, ...) {
    if (n + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int w = vsnprintf(buffer + n, size - n, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored. With size 10 and n 6, a 7
    // character result stores 3 characters and the terminator, so n must become 9, not 13.
    if (w > 0) n = (static_cast<size_t>(w) < size - n) ? n + static_cast<size_t>(w) : size - 1;
  }
};

// Tested before each byte against the text so far, opening parenthesis included. Thus 117 plain
// bytes are shown whole, while of 118 the first 117 are shown, followed by the dots. A final
// two-character escape can pass the limit by one.
constexpr size_t kStringCut = 118;

// The escape of one string byte; nulText is the form of a NUL byte.
const char* Escape(uint8_t b, char* scratch, const char* nulText) {
  switch (b) {
    case 0:
      return nulText;
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '(':
      return "\\(";
    case ')':
      return "\\)";
    case '\\':
      return "\\\\";
    default:
      scratch[0] = static_cast<char>(b);
      scratch[1] = 0;
      return scratch;
  }
}

// The key under which systemdict holds an object equal to obj, or null.
const char* SystemName(const PSObject* obj) {
  if (!PS_SystemDict || !PS_SystemDict->entries) return nullptr;
  int i = PS_findvalue(PS_SystemDict, obj);
  return i < 0 ? nullptr : PS_keytext(PS_SystemDict->entries[i].key);
}

// The name of an operator object, or null when it has none.
const char* OperatorText(const PSObject* obj) {
  // Length 0 means the value is an operator number; otherwise it is a pointer, and only a search
  // of systemdict can give a name.
  if (obj->length == 0) return PS_operatorname(obj->value.u);
  return SystemName(obj);
}

void RealText(Text& t, float r) {
  char number[32];
  Format_G(number, sizeof number, r);
  t.Put(number);
}

void BadText(Text& t, const PSObject* obj) { t.Format("-%x:%d,%d-", obj->tag, obj->value.i, obj->length); }

// The text of a name id; arithmetic names are written into scratch (which needs 16 bytes).
const char* NameView(uint32_t id, char* scratch) {
  if (id <= PS_NAME_UNI_LAST) {
    PS_nametext(id, scratch, 16);
    return scratch;
  }
  return PS_namestring(id);
}

// ---- writeobject -----------------------------------------------------------------------------

void Write(PSFile* out, const char* s) { PS_write(out, s, static_cast<int>(strlen(s))); }

void WriteString(const PSObject* obj, PSFile* out) {
  // The null test keeps a null stream from matching a hook that has no file set.
  bool hooked = out && PS_StringHook.file == out;
  PS_putc(out, '(');
  // A whole hook takes precedence over start and byte. It gets the complete string and reports its
  // own output length in stored, which may differ from the object's; a null result leaves an empty
  // pair of parentheses.
  if (hooked && PS_StringHook.whole) {
    int stored = 0;
    const uint8_t* bytes = PS_StringHook.whole(PS_StringHook.object, obj->value.bytes, obj->length, &stored);
    for (int i = 0; bytes && i < stored; i++) {
      char scratch[2];
      Write(out, Escape(bytes[i], scratch, "\\000"));
    }
    PS_putc(out, ')');
    return;
  }
  if (hooked && PS_StringHook.start) PS_StringHook.start(PS_StringHook.object);
  const uint8_t* bytes = obj->value.bytes;
  for (int i = 0; bytes && i < obj->length; i++) {
    uint8_t b = bytes[i];
    // The hook runs before the escape, so a byte it turns into a parenthesis or backslash is still
    // written escaped.
    if (hooked && PS_StringHook.byte) b = static_cast<uint8_t>(PS_StringHook.byte(b));
    char scratch[2];
    // NUL takes three octal digits here because the text is to be read back: with a short \0, a
    // NUL followed by the digit 1 would read as the single byte \01.
    Write(out, Escape(b, scratch, "\\000"));
  }
  PS_putc(out, ')');
}

}  // namespace

const char* PS_objtext(const PSObject* obj) {
  // Shared by all calls: the next call overwrites the text returned by this one, so a caller that
  // needs two texts must copy the first.
  static char buffer[PS_OBJTEXT_SIZE];
  Text t{buffer, sizeof buffer};
  buffer[0] = 0;
  bool executable = obj->tag & PS_EXEC;
  switch (PS_type(obj)) {
    case PS_NULL:
      t.Put("null");
      break;
    case PS_BOOLEAN:
      t.Put(obj->value.i ? "true" : "false");
      break;
    case PS_MARK:
      t.Put("-mark-");
      break;
    case PS_INTEGER:
      t.Format("%d", obj->value.i);
      break;
    case PS_REAL:
      RealText(t, obj->value.r);
      // The added point keeps a whole real apart from an integer: the text 3 becomes 3. with a
      // point. The buffer holds nothing but the number at this stage.
      if (!strchr(buffer, '.')) t.PutChar('.');
      break;
    case PS_NAME: {
      char scratch[16];
      if (!executable) t.PutChar('/');
      t.Put(NameView(obj->value.u, scratch));
      break;
    }
    case PS_OPERATOR: {
      const char* name = OperatorText(obj);
      // An unknown operator number shows its raw fields, while a nameless pointer operator gets
      // the fixed text below.
      if (!name && obj->length == 0) {
        BadText(t, obj);
        break;
      }
      t.PutChar('.');
      t.Put(name ? name : "unonymous-operator");
      t.PutChar('.');
      break;
    }
    case PS_STRING: {
      t.PutChar('(');
      int i = 0;
      for (; obj->value.bytes && i < obj->length && t.n < kStringCut; i++) {
        char scratch[2];
        t.Put(Escape(obj->value.bytes[i], scratch, "\\0"));
      }
      t.Put((obj->value.bytes && i < obj->length) ? "...)" : ")");
      break;
    }
    case PS_SAVE:
      t.Format("-save:%d-", obj->length);
      break;
    case PS_ARRAY:
      t.Format(executable ? "{size=%d}-%s-%d" : "[size=%d]-%s-%d", obj->length, (obj->tag & PS_GLOBAL) ? "g" : "l",
               obj->savelevel);
      break;
    case PS_DICT: {
      const PSDict* d = obj->value.dict;
      if (!d) {
        t.Put("-dict:NULL-");
        break;
      }
      const char* name = SystemName(obj);
      t.PutChar('-');
      t.Put(name ? name : "dict");
      t.Format(":%d/%d-", d->count, d->maximum);
      break;
    }
    case PS_FILE: {
      // The comparison is unsigned, so a negative number counts as huge and never reaches
      // PS_fileslot.
      const PSFile* f = obj->value.u <= PS_NOFILE ? PS_fileslot(static_cast<int>(obj->value.u)) : nullptr;
      // The slot's name may be a long path: it is cut, never the numbers after it.
      t.Format("-file(%d:%.180s+%ld)-", static_cast<int>(obj->value.u), (f && f->name) ? f->name : "?",
               f ? PS_fileposition(f) : 0L);
      break;
    }
    case PS_PACKEDARRAY:
      t.Format(executable ? "{Size=%d}" : "[Size=%d]", obj->length);
      break;
    case PS_EXTENDED: {
      if (!obj->value.ptr) {
        BadText(t, obj);
        break;
      }
      char scratch[16];
      t.PutChar('-');
      t.Put(NameView(static_cast<const PSExtendedHeader*>(obj->value.ptr)->kind, scratch));
      t.PutChar('-');
      break;
    }
    default:
      BadText(t, obj);
      break;
  }
  return buffer;
}

// Tokens other than strings end in a space, so neighbours in an array stay apart: 1 and 2 give "[1
// 2 ] ". Output is not taken back on an error, so a failing element leaves the text before it in
// the stream.
int PS_writeobject(const PSObject* obj, PSFile* out, int depth) {
  char text[64];
  switch (PS_type(obj)) {
    case PS_NULL:
      Write(out, "null ");
      return 0;
    case PS_BOOLEAN:
      Write(out, obj->value.i ? "true " : "false ");
      return 0;
    case PS_MARK:
      Write(out, "mark ");
      return 0;
    case PS_INTEGER:
      snprintf(text, sizeof text, "%d ", obj->value.i);
      Write(out, text);
      return 0;
    case PS_REAL: {
      // One byte is held back for the space appended next.
      Format_G(text, sizeof text - 1, obj->value.r);
      strcat(text, " ");
      Write(out, text);
      return 0;
    }
    case PS_NAME: {
      char scratch[16];
      if (!(obj->tag & PS_EXEC)) PS_putc(out, '/');
      Write(out, NameView(obj->value.u, scratch));
      PS_putc(out, ' ');
      return 0;
    }
    case PS_OPERATOR: {
      const char* name = OperatorText(obj);
      if (!name) return static_cast<int>(PS_Errors.typecheck);
      Write(out, name);
      PS_putc(out, ' ');
      return 0;
    }
    case PS_STRING:
      WriteString(obj, out);
      return 0;
    case PS_ARRAY:
    case PS_PACKEDARRAY: {
      // Depth counts the array levels still allowed and also stops an array that contains itself.
      // With depth 1, [1] is written, but [[1]] fails at the inner array after the outer bracket
      // has gone out.
      if (depth <= 0) return static_cast<int>(PS_Errors.limitcheck);
      bool executable = obj->tag & PS_EXEC;
      PS_putc(out, executable ? '{' : '[');
      for (int i = 0; obj->value.elements && i < obj->length; i++) {
        int err = PS_writeobject(&obj->value.elements[i], out, depth - 1);
        if (err) return err;
      }
      Write(out, executable ? "} " : "] ");
      return 0;
    }
    case PS_UNICODESTRING:
      PS_putc(out, '<');
      for (int i = 0; obj->value.units && i < obj->length; i++) {
        // Units 0x41 and 0x20ac give "<0041 20ac> cvu ".
        snprintf(text, sizeof text, i ? " %04x" : "%04x", obj->value.units[i]);
        Write(out, text);
      }
      Write(out, "> cvu ");
      return 0;
    default:
      return static_cast<int>(PS_Errors.typecheck);
  }
}

// Only the sign of the result counts. Strings compare as unsigned bytes, then by length, so (ab)
// comes before (abc). Names compare by text, not by id. Other pairs are ordered by tag alone, so 0
// does not mean equal values: the integers 1 and 2 give 0 when their tags match.
int PS_objcompare(const PSObject* a, const PSObject* b) {
  int ta = PS_type(a), tb = PS_type(b);
  if (ta == PS_STRING && tb == PS_STRING) {
    int n = a->length < b->length ? a->length : b->length;
    for (int i = 0; i < n; i++) {
      int d = static_cast<int>(a->value.bytes[i]) - static_cast<int>(b->value.bytes[i]);
      if (d) return d;
    }
    return static_cast<int>(a->length) - static_cast<int>(b->length);
  }
  if (ta == PS_NAME && tb == PS_NAME) {
    // Two buffers are needed, since both names may be arithmetic and each text must last until
    // strcmp.
    char sa[16], sb[16];
    const char* x = NameView(a->value.u, sa);
    const char* y = NameView(b->value.u, sb);
    int c = strcmp(x, y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return a->tag < b->tag ? -1 : a->tag > b->tag ? 1 : 0;
}

// Composites are equal by identity, not content: two strings with the same bytes in separate
// bodies differ. The executable bit plays no part, and an integer never equals a real.
int PS_objequal(const PSObject* a, const PSObject* b) {
  int t = PS_type(a);
  if (t != PS_type(b)) return 0;
  switch (t) {
    case PS_NULL:
    case PS_MARK:
      return 1;
    case PS_BOOLEAN:
    case PS_INTEGER:
    case PS_REAL:
    case PS_NAME:
    case PS_SAVE:
    case PS_FILE:
      // Reals are compared by their bits, so 0.0 and -0.0 are unequal here.
      return a->value.u == b->value.u;
    case PS_DICT:
    case PS_EXTENDED:
      return a->value.ptr == b->value.ptr;
    case PS_OPERATOR:
      // Equal lengths ensure that both values are of the same kind, number or pointer, before they
      // are compared.
      if (a->length != b->length) return 0;
      return a->length == 0 ? a->value.u == b->value.u : a->value.ptr == b->value.ptr;
    case PS_STRING:
    case PS_ARRAY:
    case PS_PACKEDARRAY:
    case PS_UNICODESTRING:
      // Both start and length must match, so an interval that begins at the start of a string but
      // is shorter is not equal to it.
      return a->value.ptr == b->value.ptr && a->length == b->length;
    default:
      return 0;
  }
}
