// The one writer of values in PDF syntax (pdfvalue.h).
#include "pdfwrite/pdfvalue.h"

#include <cstdio>
#include <cstring>

#include "pdfwrite/cos.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/psmessage.h"

namespace {

// Values one call writes at the most (some 8 MB of text): far beyond what a document's value
// holds, while an array that holds another twice, that one the next twice and so on for forty
// levels would be written as 2^40 values.
constexpr long kMaxValues = 1L << 22;

// PDF reads these three words as values. The comparison is exact, so True or NULL does not count
// as a keyword.
bool IsKeyword(const char* text) { return !strcmp(text, "true") || !strcmp(text, "false") || !strcmp(text, "null"); }

struct Writer {
  PSFile* s;
  const PDFValueStyle& style;
  // Counted over the whole call rather than per level, because a shallow value can still be huge
  // when its arrays share their elements.
  long left = kMaxValues;
  bool spent = false;  // the value is too deep or too large: what is still open only closes

  void Null() { PDFWrite_String(s, "null"); }

  // The null fills the place of the refused value, so a key already written still gets one. The
  // loops in Entries and Value then end at their next test, and the callers that opened brackets
  // close them.
  void Stop(const char* why) {
    if (!spent) PS_message("ERROR: ", why);
    spent = true;
    Null();
  }

  // An executable name or an operator's name.
  void Bare(const char* text) {
    if (!style.keywords_only) {
      PDFWrite_ExecutableName(s, text);
    } else if (IsKeyword(text)) {
      PDFWrite_String(s, text);
    } else {
      // Any other keyword is a damaged or hostile file's, and would be syntax of the written file.
      PS_message("WARNING: A keyword inside an imported value is written as null: ", text);
      Null();
    }
  }

  // Zero and negative numbers stand for no object and become null. The generation is fixed at 0,
  // so 12 is written as "12 0 R ", and the trailing space parts it from whatever follows.
  void Reference(int number) {
    if (number <= 0) {
      Null();
      return;
    }
    PDFWrite_Int(s, number);
    PDFWrite_String(s, " 0 R ");
  }

  void Strange(const PSObject& v) {
    char text[16];
    snprintf(text, sizeof text, "%X", PS_type(&v));
    PS_message("ERROR: Strange object inside font", text);
    Null();
  }

  void Entries(const PSDictEntry* entries, size_t count, int depth, bool lines, uint32_t skip, uint32_t skip2) {
    for (size_t i = 0; i < count && !spent; i++) {
      const PSDictEntry& e = entries[i];
      // A skip key of 0 means nothing to skip, so it has to be tested before it is compared with
      // the entry's key.
      if ((skip && e.key == skip) || (skip2 && e.key == skip2)) continue;
      PDFWrite_Name(s, PS_keytext(e.key));
      PDFWrite_String(s, " ");
      Value(e.value, depth);
      if (lines) PDFWrite_EOL(s);
    }
  }

  void Stream(const PSDictEntry* entries, size_t count, const uint8_t* data, size_t n, int depth) {
    PDFWrite_String(s, "<<");
    // The dictionary's own stream and length entries are left out. Length is written anew from n,
    // and a second Length key would contradict it.
    Entries(entries, count, depth, true, style.stream_key, style.length_key);
    PDFWrite_String(s, "/Length ");
    PDFWrite_Int(s, static_cast<int64_t>(n));
    PDFWrite_String(s, ">>");
    PDFWrite_EOL(s);
    PDFWrite_String(s, "stream");
    PDFWrite_EOL(s);
    // data may be null when n is 0, as it can be for an empty vector. The line end written after
    // the bytes is not part of Length.
    if (n) PDFWrite_Bytes(s, data, n);
    PDFWrite_EOL(s);
    PDFWrite_String(s, "endstream");
  }

  bool IsStream(const PSDict* d) const {
    if (!style.stream_data || !style.stream_key || !d->entries) return false;
    int i = PS_known(d, style.stream_key);
    // The key alone is not enough: its value must be an integer, otherwise the dictionary is
    // written as a plain one.
    return i >= 0 && PS_type(&d->entries[i].value) == PS_INTEGER;
  }

  void Dict(PSDict* d, int depth) {
    if (!d) {
      PDFWrite_String(s, "<<>>");
      return;
    }
    size_t count = d->entries ? d->count : 0;
    if (IsStream(d)) {
      std::vector<uint8_t> data;
      // The bytes are collected before anything is written, because Length stands ahead of them in
      // the output.
      style.stream_data(d, data);
      Stream(d->entries, count, data.data(), data.size(), depth + 1);
      return;
    }
    PDFWrite_String(s, "<<");
    Entries(d->entries, count, depth + 1, style.entry_lines, 0, 0);
    PDFWrite_String(s, ">>");
  }

  void Value(const PSObject& v, int depth) {
    if (spent) {
      Null();
      return;
    }
    // Depth starts at 0 and max_depth itself is still allowed. This also ends the recursion for an
    // array that contains itself.
    if (depth > style.max_depth) return Stop("A value is nested too deeply: null written");
    // The count drops before the test, so exactly kMaxValues values pass and the next one is
    // refused.
    if (--left < 0) return Stop("A value is too large to write: null written");
    switch (PS_type(&v)) {
      case PS_NULL: Null(); return;
      case PS_BOOLEAN: PDFWrite_String(s, v.value.i ? "true" : "false"); return;
      case PS_INTEGER: PDFWrite_Int(s, v.value.i); return;
      case PS_REAL: PDFWrite_Real(s, v.value.r); return;
      case PS_NAME:
        if (v.tag & PS_EXEC) Bare(PS_namestring(v.value.u));
        else PDFWrite_Name(s, PS_namestring(v.value.u));
        return;
      case PS_OPERATOR: {
        // An operator object with a nonzero length is not looked up by name and is reported as
        // strange.
        const char* name = v.length == 0 ? PS_operatorname(v.value.u) : nullptr;
        if (name) Bare(name);
        else Strange(v);
        return;
      }
      case PS_STRING: PDFWrite_StringValue(s, v.value.bytes, v.length); return;
      case PS_ARRAY:
      case PS_PACKEDARRAY:
        // Executable arrays too: PDF has brackets only.
        PDFWrite_String(s, "[");
        for (int i = 0; i < v.length && !spent; i++) {
          if (i) PDFWrite_String(s, " ");
          Value(v.value.elements[i], depth + 1);
        }
        PDFWrite_String(s, "]");
        return;
      case PS_DICT: Dict(v.value.dict, depth); return;
      case PS_EXTENDED: {
        const CosObject* o = Cos_Deref(&v);
        bool object = o && (o->kind == Cos_Atom.undefined || o->kind == Cos_Atom.array ||
                            o->kind == Cos_Atom.dict || o->kind == Cos_Atom.stream);
        // An extended object that is no cos object of these four kinds gets number 0, which
        // Reference turns into null.
        Reference(object ? static_cast<int>(o->number) : 0);
        return;
      }
      default:
        // The whole tag is compared here, not just the type. Without a number callback in the
        // style the reference becomes null.
        if (v.tag == COS_OBJNUM) return Reference(style.number ? style.number(v) : 0);
        Strange(v);
    }
  }
};

}  // namespace

void PDFWrite_Value(PSFile* stream, const PSObject& value, const PDFValueStyle& style) {
  if (!stream) return;
  // A new Writer for each call gives it a fresh value budget and a clear spent flag.
  Writer w{stream, style};
  w.Value(value, 0);
}

void PDFWrite_Entries(PSFile* stream, const PSDictEntry* entries, size_t count, const PDFValueStyle& style,
                      uint32_t skip, uint32_t skip2) {
  if (!stream || !entries) return;
  Writer w{stream, style};
  // Writes the entries without the enclosing brackets, which are left to the caller.
  w.Entries(entries, count, 0, true, skip, skip2);
}

void PDFWrite_StreamValue(PSFile* stream, const PSDictEntry* entries, size_t count, const uint8_t* data, size_t n,
                          const PDFValueStyle& style) {
  if (!stream) return;
  Writer w{stream, style};
  w.Stream(entries, entries ? count : 0, data, n, 0);
}
