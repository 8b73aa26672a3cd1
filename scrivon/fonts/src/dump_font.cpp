// The Type 1 font program text writer.
#include "fonts/dump_font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fonts/charstring.h"
#include "fonts/number_text.h"
#include "pskernel/pskernel.h"

namespace {

struct Keys {
  uint32_t CharStrings, Private, Subrs, Encoding, notdef, bar, RD;
};
// The names are looked up once, on first use; after that, dictionary keys are compared as plain
// integers.
const Keys& K() {
  static Keys k = {PS_name("CharStrings", 0), PS_name("Private", 0), PS_name("Subrs", 0), PS_name("Encoding", 0),
                   PS_name(".notdef", 0), PS_name("-|", 0),
                   PS_name("RD", 0)};
  return k;
}

// A failed write only sets cx.failed and writing goes on. The flag stays set until Dump_Font reads
// it at the end, so callers need not check each call.
void Put(DumpFontContext& cx, PSFile* file, const std::string& text) {
  if (text.empty()) return;
  if (PS_write(file, text.data(), static_cast<int>(text.size())) != 0) cx.failed = true;
}

void PutBytes(DumpFontContext& cx, PSFile* file, const uint8_t* bytes, int n) {
  if (n > 0 && PS_write(file, bytes, n) != 0) cx.failed = true;
}

std::string KeyText(uint32_t key) {
  if (PS_isintkey(key)) return std::to_string(PS_keyint(key));
  return std::string("/") + PS_namestring(key);
}

// The single space after the RD name matters: the scanner consumes it, and the procedure then
// reads exactly length raw bytes. A second space would be taken as data.
void PutHead(DumpFontContext& cx, PSFile* file, size_t length) {
  std::string head = " ";
  head += std::to_string(length);
  head += ' ';
  head += cx.rd;
  head += ' ';
  Put(cx, file, head);
}

// A charstring or subroutine: " len RD bytes ".
void PutCharString(DumpFontContext& cx, PSFile* file, const PSObject* s) {
  if (PS_type(s) != PS_STRING) {
    // A slot without a string: a bare return keeps the array whole.
    std::vector<uint8_t> bytes;
    // Filler goes first and is enciphered with the code, so the length written must count it too.
    CS_PutFiller(bytes, cx.len_iv);
    bytes.push_back(11);
    CS_EncipherBytes(bytes.data(), static_cast<int>(bytes.size()), cx.len_iv);
    PutHead(cx, file, bytes.size());
    PutBytes(cx, file, bytes.data(), static_cast<int>(bytes.size()));
    Put(cx, file, " ");
    return;
  }
  PutHead(cx, file, s->length);
  PutBytes(cx, file, s->value.bytes, s->length);
  Put(cx, file, " ");
}

// Every parenthesis is escaped, balanced or not, so "a(b" becomes "(a\(b)". Line ends are escaped
// because a PostScript scanner reads a bare carriage return inside a string as a newline.
void PutString(DumpFontContext& cx, PSFile* file, const PSObject* s) {
  std::string text = "(";
  for (int i = 0; i < s->length; i++) {
    uint8_t c = s->value.bytes[i];
    if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else if (c == '(' || c == ')' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(c);
    }
  }
  text += ") ";
  Put(cx, file, text);
}

bool IsArray(const PSObject* o) { return PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY; }

// Only entries marked as used and other than .notdef count. If there are none, the name
// StandardEncoding is written; otherwise an array filled with .notdef, then one put per used code.
// For 256 entries the fill loop runs "0 1 255".
void PutEncoding(DumpFontContext& cx, PSFile* file, const PSObject* a) {
  bool any = false;
  for (int i = 0; i < a->length; i++) {
    const PSObject& e = a->value.elements[i];
    if (CS_Marked(&e) && PS_type(&e) == PS_NAME && e.value.u != K().notdef) any = true;
  }
  if (!any) {
    Put(cx, file, "StandardEncoding");
    return;
  }
  int n = a->length;
  Put(cx, file, std::to_string(n) + " array\r0 1 " + std::to_string(n - 1) + " {1 index exch /.notdef put} for\r");
  for (int i = 0; i < n; i++) {
    const PSObject& e = a->value.elements[i];
    if (!CS_Marked(&e) || PS_type(&e) != PS_NAME || e.value.u == K().notdef) continue;
    Put(cx, file, "dup " + std::to_string(i) + " /" + PS_namestring(e.value.u) + " put\r");
  }
  Put(cx, file, "readonly");
}

// Writes the first subr_count subroutines, at most the array's length and none for a negative
// count. Indices are not renumbered, so callsubr numbers in the charstrings stay right. An entry
// reads "dup 5 12 RD", its 12 bytes, then NP.
void PutSubrs(DumpFontContext& cx, PSFile* file, const PSObject* a) {
  int n = std::min<int>(cx.subr_count, a->length);
  if (cx.subr_count < 0) n = 0;
  Put(cx, file, std::to_string(n) + " array\r");
  for (int i = 0; i < n; i++) {
    Put(cx, file, "dup " + std::to_string(i));
    PutCharString(cx, file, &a->value.elements[i]);
    Put(cx, file, std::string(cx.np) + "\r");
  }
}

// cx.open holds the containers now being written, from the outermost inwards. Only one nested in
// itself is refused; one used twice side by side is written twice. After true the caller must pop
// the entry once its contents are done.
bool Open(DumpFontContext& cx, const void* body) {
  if (std::find(cx.open.begin(), cx.open.end(), body) != cx.open.end()) {
    PS_message("WARNING: ", "a container inside the font holds itself: written as null");
    return false;
  }
  cx.open.push_back(body);
  return true;
}

// Writes a dictionary so that it stays on the reader's operand stack, through "dup begin" or, for
// key 0, "currentdict end". A Private with Subrs is the exception: it is left open, and Dump_Font
// writes the matching end after CharStrings.
void PutDict(DumpFontContext& cx, uint32_t key, const PSDict* d, PSFile* file) {
  const bool font = key == 0;
  const bool charstrings = key == K().CharStrings;
  const bool procedures = key == K().Private && cx.define_procedures;
  // Entries skipped below are still counted. In the font dictionary that leaves room for Private
  // and CharStrings, which are put in later; the 3 covers RD, ND and NP.
  Put(cx, file, std::to_string(d->count + (procedures ? 3 : 0)) + (font ? " dict begin\r" : " dict dup begin\r"));
  if (procedures)
    Put(cx, file,
        "/RD {string currentfile exch readstring pop} executeonly def\r/ND {noaccess def} executeonly def\r"
        "/NP {noaccess put} executeonly def\r");
  const PSObject* subrs = nullptr;
  for (int i = 0; i < d->count; i++) {
    const PSDictEntry& e = d->entries[i];
    // Dump_Object writes nothing for this type, so the key is dropped too; a def without a value
    // would break the program.
    if (PS_type(&e.value) == PS_EXTENDED) continue;
    // Dump_Font writes these two itself, after the clear text.
    if (font && (e.key == K().CharStrings || e.key == K().Private)) continue;
    // Held back so that Subrs come last, whatever their place in the dictionary.
    if (e.key == K().Subrs && IsArray(&e.value)) {
      subrs = &e.value;
      continue;
    }
    if (charstrings) {
      // Unmarked glyphs are left out, which is how the font is cut down to a subset.
      if (!CS_Marked(&e.value)) continue;
      Put(cx, file, KeyText(e.key));  // the length's head begins with its space
      PutCharString(cx, file, &e.value);
      Put(cx, file, std::string(cx.nd) + "\r");
      continue;
    }
    Put(cx, file, KeyText(e.key) + " ");
    // The key goes along because it selects the special forms for Encoding and Subrs.
    Dump_Object(cx, e.key, &e.value, file);
    Put(cx, file, " def\r");
  }
  if (subrs) {
    // The Type 1 layout leaves Private open after its Subrs.
    Put(cx, file, "/Subrs ");
    PutSubrs(cx, file, subrs);
    Put(cx, file, std::string(cx.nd) + "\r");
    return;
  }
  Put(cx, file, font ? "currentdict end" : "end");
}

}  // namespace

// Picks the names that PutHead, PutSubrs and PutDict write, so it must run before Dump_Font. A
// Private that has "-|" gets the bar names and one with RD keeps RD, ND and NP. If it has neither,
// define_procedures makes PutDict add those three itself.
void Dump_ChooseProcedures(DumpFontContext& cx, const PSObject* font) {
  cx.rd = "RD";
  cx.nd = "ND";
  cx.np = "NP";
  cx.define_procedures = false;
  if (PS_type(font) != PS_DICT || !font->value.dict) return;
  int i = PS_known(font->value.dict, K().Private);
  if (i < 0) return;
  const PSObject& p = font->value.dict->entries[i].value;
  if (PS_type(&p) != PS_DICT || !p.value.dict) return;
  if (PS_known(p.value.dict, K().bar) >= 0) {
    cx.rd = "-|";
    cx.nd = "|-";
    cx.np = "|";
  } else if (PS_known(p.value.dict, K().RD) < 0) {
    PS_message("It is not ATM compatible font: ",
               "Missing one of set of CharString making procedures ('-|,|-,|' or 'RD,ND,NP')");
    cx.define_procedures = true;
  }
}

// Writes an object as PostScript text and recurses into arrays and dictionaries. The key is the
// one the object is stored under; array elements get 0, so a nested array is never taken for
// Encoding or Subrs.
void Dump_Object(DumpFontContext& cx, uint32_t key, const PSObject* obj, PSFile* file) {
  switch (PS_type(obj)) {
    case PS_BOOLEAN: Put(cx, file, obj->value.i ? "true" : "false"); break;
    case PS_INTEGER: Put(cx, file, std::to_string(obj->value.i)); break;
    case PS_REAL: Put(cx, file, PDF_RealText(obj->value.r)); break;
    case PS_NAME:
      Put(cx, file, std::string((obj->tag & PS_EXEC) ? "" : "/") + PS_namestring(obj->value.u));
      break;
    case PS_OPERATOR: {
      const char* name = obj->length == 0 ? PS_operatorname(obj->value.u) : nullptr;
      if (name) Put(cx, file, name);
      else PS_message("Strange object inside font", " (an operator without a name)");
      break;
    }
    case PS_STRING:
      if (key == K().CharStrings) PutCharString(cx, file, obj);
      else PutString(cx, file, obj);
      break;
    case PS_ARRAY:
    case PS_PACKEDARRAY: {
      if (key == K().Encoding) {
        PutEncoding(cx, file, obj);
        break;
      }
      if (key == K().Subrs) {
        PutSubrs(cx, file, obj);
        break;
      }
      // An empty array cannot hold itself, so it is not registered; the pop below tests the length
      // in the same way.
      if (obj->length && !Open(cx, obj->value.elements)) {
        Put(cx, file, "null");
        break;
      }
      bool exec = (obj->tag & PS_EXEC) != 0;
      Put(cx, file, exec ? "{" : "[");
      for (int i = 0; i < obj->length; i++) {
        if (i) Put(cx, file, " ");
        Dump_Object(cx, 0, &obj->value.elements[i], file);
      }
      Put(cx, file, exec ? "}" : "]");
      if (obj->length) cx.open.pop_back();
      break;
    }
    case PS_DICT:
      if (!obj->value.dict || !Open(cx, obj->value.dict)) {
        Put(cx, file, "null");
        break;
      }
      PutDict(cx, key, obj->value.dict, file);
      cx.open.pop_back();
      break;
    case PS_EXTENDED: break;
    default: {
      char text[32];
      snprintf(text, sizeof text, " %x", PS_type(obj));
      PS_message("Strange object inside font", text);
      break;
    }
  }
}

// Writes the font dictionary in clear text, then Private and CharStrings, which with pdf set go
// through an eexec filter. Returns the file position where the clear text ends, or -1 if a write,
// the filter or its closing failed.
long Dump_Font(DumpFontContext& cx, const PSObject* font, PSFile* file, bool pdf) {
  cx.failed = false;
  cx.open.clear();
  Put(cx, file, "%!FontType1-1.0: (wzzzsa)\r");
  Dump_Object(cx, 0, font, file);
  Put(cx, file, "\r");
  long length1;
  PSFile* out = file;
  int filter = -1;
  if (pdf) {
    Put(cx, file, "currentfile eexec\n");
    // Taken after the eexec line, so the clear-text length includes it.
    length1 = PS_fileposition(file);
    PSObject target = PS_fileobject(PS_fileindex(file));
    PS_push(&target);
    PS_pushint(55665);
    // The stack height before the two pushes, to which a failed filter call is rolled back.
    int before = PS_VStackCount - 2;
    if (PS_filter(PS_name("eexecEncode", 0), &filter) != 0) {
      PS_restoredepth(before);
      PS_message("Dump_Font ERROR: ", "can't make the eexecEncode filter");
      return -1;
    }
    out = PS_fileslot(filter);
    // An eexec reader discards the first four bytes it deciphers, so four filler bytes lead the
    // section.
    Put(cx, out, "DWR!");
  } else {
    length1 = PS_fileposition(file);
  }
  const PSDict* d = PS_type(font) == PS_DICT ? font->value.dict : nullptr;
  int i = d ? PS_known(d, K().Private) : -1;
  if (i >= 0 && PS_type(&d->entries[i].value) == PS_DICT) {
    Put(cx, out, "dup /Private ");
    Dump_Object(cx, K().Private, &d->entries[i].value, out);
  } else {
    PS_message("Dump_Font ERROR: ", "There is no Private Dictionary");
  }
  i = d ? PS_known(d, K().CharStrings) : -1;
  if (i >= 0 && PS_type(&d->entries[i].value) == PS_DICT) {
    // The reader's stack now holds font, font, /Private and the Private dictionary, so "2 index"
    // fetches the font to receive CharStrings.
    Put(cx, out, "\r2 index /CharStrings ");
    Dump_Object(cx, K().CharStrings, &d->entries[i].value, out);
  } else {
    PS_message("Dump_Font ERROR: ", "There is no CharStrings Dictionary");
  }
  // Closes the Private dictionary that PutDict left open after Subrs.
  Put(cx, out, "\rend\r");
  // The first put stores CharStrings in the font, the second stores Private. One copy of the font
  // remains for definefont.
  Put(cx, out, "readonly put\rnoaccess put\r");
  Put(cx, out, "dup /FontName get exch definefont pop\r");
  if (pdf) {
    Put(cx, out, "mark currentfile closefile\r");
    // Closing the filter finishes the encrypted section, so a failure here counts as a failed
    // write.
    if (PS_closefile(filter) != 0) cx.failed = true;
  }
  return cx.failed ? -1 : length1;
}
