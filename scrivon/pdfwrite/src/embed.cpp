// Font objects and font embedding: at the end of a PDF or PostScript document (and of every SVG
// page) each group of registered entries that share one font program is loaded again through
// the prolog's PDF.LoadFont, subset to the glyphs shown, and written as a Type 1 program
// (FontFile), as CFF (FontFile3 /Type1C), as TrueType data (FontFile2), as PostScript font text,
// or as an SVG font; then each entry gets its font dictionary with widths and a descriptor (PDF)
// or its MakeFont line (PostScript).
//
// The loaded font is never changed: subsetting marks, replaces and renames inside a copy made
// in the embedding's own save, so a font that lives on for drawing keeps its subroutines and
// its name.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_copy.h"
#include "fonts/cff_write.h"
#include "fonts/charstring.h"
#include "fonts/dump_font.h"
#include "fonts/fontdict.h"
#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "platform/ini.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "psgraph/pspath.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"

// Zero means that names get no subset tag. PDFWrite_Type1Font sets it from the glyphs it keeps,
// and PDFWrite_MapFontName and PdfFontName read it afterwards, so the font program and its
// dictionary must be named before the next group resets it.
uint32_t PDFFonts_SubsetSeed = 0;

// A program with a progress dialog of its own (the shell's, of the same type) gives its own; this is
// the log line of the others.
__attribute__((weak)) int Progress_Message(const char* text, int) {
  PS_message("Progress: ", text);
  return 0;
}

namespace {

// ---- A write slot collecting bytes in memory ------------------------------------------------

struct MemorySink {
  // Stays -1 when no slot could be had; file() then gives null, which the users of a sink test
  // before they write.
  int slot = -1;
  std::vector<uint8_t> bytes;

  // Sets the slot up by hand as a write-only file with the whole buffer free. The file's pointer
  // field holds the address of bytes, which is how the static callbacks find their sink.
  MemorySink() {
    slot = PS_newfile("PDFWrite.FontProgram");
    if (slot < 0) return;
    PSFile* f = PS_fileslot(slot);
    f->savelevel = static_cast<int16_t>(PS_currentlevel());
    f->flags = PS_FILE_NOREAD;
    f->name = "PDFWrite.FontProgram";
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
    f->flush = &Flush;
    f->close = &Close;
    f->pointer = &bytes;
  }
  ~MemorySink() {
    if (slot < 0) return;
    PSFile* f = PS_fileslot(slot);
    // The slot is closed only while it still belongs to this sink: it may have been closed already
    // and given to another file. The pointer is cleared first, so the Flush made by Close no
    // longer appends to a vector about to be destroyed.
    if (f->savelevel >= 0 && f->pointer == &bytes) {
      f->pointer = nullptr;
      PS_closefile(slot);
    }
  }
  // A copy would leave the slot pointing at the bytes of the original, so copying is ruled out.
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;
  PSFile* file() const { return slot >= 0 ? PS_fileslot(slot) : nullptr; }
  // What was written last may still sit in the slot's buffer, so it is moved into bytes before
  // they are handed out.
  const std::vector<uint8_t>& Data() {
    if (PSFile* f = file()) Flush(f);
    return bytes;
  }
  static int Flush(PSFile* f) {
    if (auto* out = static_cast<std::vector<uint8_t>*>(f->pointer))
      out->insert(out->end(), f->buffer, f->cur);
    f->count += static_cast<int32_t>(f->limit - f->buffer);
    f->cur = f->buffer;
    return 0;
  }
  static int Close(PSFile* f) {
    Flush(f);
    return 0;
  }
};

struct Names {
  uint32_t CharStrings, Private, Subrs, OtherSubrs, Encoding, notdef, FontBBox, StdVW, StdHW, lenIV, WeightVector,
      Blend, DollarBlend, XUID, NormalizeDesignVector, ConvertDesignVector, FontInfo, sfnts, FontType, UniqueID;
};
// The names are looked up once, at the first call, and compared as numbers from then on. The
// initializers follow the order of the members: a name added to one list must go to the same place
// in the other, or the identifiers after it shift without any error.
const Names& N() {
  static Names n = {PS_name("CharStrings", 0),    PS_name("Private", 0),   PS_name("Subrs", 0),
                    PS_name("OtherSubrs", 0),     PS_name("Encoding", 0),  PS_name(".notdef", 0),
                    PS_name("FontBBox", 0),       PS_name("StdVW", 0),     PS_name("StdHW", 0),
                    PS_name("lenIV", 0),          PS_name("WeightVector", 0), PS_name("Blend", 0),
                    PS_name("$Blend", 0),         PS_name("XUID", 0),      PS_name("NormalizeDesignVector", 0),
                    PS_name("ConvertDesignVector", 0), PS_name("FontInfo", 0), PS_name("sfnts", 0),
                    PS_name("FontType", 0),       PS_name("UniqueID", 0)};
  return n;
}

// Gives an empty string for a name whose text cannot be fetched into the buffer.
std::string NameText(uint32_t id) {
  char buffer[1024];
  if (!PS_nametext(id, buffer, sizeof buffer)) return std::string();
  return buffer;
}

void Inconsistent(const char* why) { PS_message("WARNING: Inconsistent font: ", why); }

const char* const kStandardFonts[] = {"Times-Roman",      "Times-Bold",        "Times-Italic",
                                      "Times-BoldItalic", "Helvetica",         "Helvetica-Bold",
                                      "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier",
                                      "Courier-Bold",     "Courier-Oblique",   "Courier-BoldOblique",
                                      "Symbol",           "ZapfDingbats"};

bool IsStandardFont(const std::string& name) {
  for (const char* s : kStandardFonts)
    if (name == s) return true;
  return false;
}

// ---- Name mapping -----------------------------------------------------------------------------

enum class Mapping { Unread, On, Off };
Mapping g_mapping = Mapping::Unread;
platform::IniText g_ini;
const char* const kMappingSection = "PDF Font Name Mapping";
// The last name and its result. One font's name is mapped several times in a row, for the program
// and for each dictionary of its group, and this saves the repeated lookups and their messages.
std::string g_lastName, g_lastMapped;
bool g_haveLast = false;

// The section's value of key, or false (an empty value counts as absent).
bool MappingValue(const std::string& key, std::string& value) {
  const platform::IniLine* line = platform::Ini_FindEntry(g_ini, kMappingSection, key.c_str());
  if (!line || line->value.empty()) return false;
  value = line->value;
  return true;
}

// Tries the full name first, then ever shorter prefixes followed by a star, down to a bare star,
// so the longest matching prefix wins. The part the star stands for is put behind the value: with
// an entry "CMR*" of value "Foo", "CMR10" becomes "Foo10". Without a match the name is returned
// unchanged.
std::string MapName(const std::string& name) {
  if (g_mapping == Mapping::Unread) {
    g_ini = platform::IniText{};
    platform::Ini_Load(Private_INI(), g_ini);
    if (platform::Ini_KeyNames(g_ini, kMappingSection).empty()) {
      PS_message("WARNING: ", "Name Mapping for fonts embedded into PDF is switched off");
      g_mapping = Mapping::Off;
    } else {
      g_mapping = Mapping::On;
    }
  }
  if (g_haveLast && name == g_lastName) return g_lastMapped;
  std::string result = name;
  if (g_mapping == Mapping::On) {
    std::string value;
    bool found = false;
    if (MappingValue(name, value)) {
      result = value;
      found = true;
    } else {
      // keep runs from the length less one down to 0, so the star stands for at least one
      // character. A value of ";" does not count as a match here, and the search goes on with
      // shorter prefixes.
      for (size_t keep = name.size(); keep-- > 0 && !found;) {
        std::string key = name.substr(0, keep) + "*";
        if (MappingValue(key, value) && value != ";") {
          result = value + name.substr(keep);
          found = true;
        }
      }
    }
    if (found) {
      std::string text = name + " as " + result;
      PS_message("Store font ", text.c_str());
    } else {
      PS_message("WARNING: Font is loaded into PDF without name mapping: ", name.c_str());
    }
  }
  g_lastName = name;
  g_lastMapped = result;
  g_haveLast = true;
  return result;
}

// ---- Helpers ----------------------------------------------------------------------------------

PSObject DictObject(PSDict* d) {
  PSObject o = PS_makeoftype(PS_DICT);
  o.value.dict = d;
  return o;
}

// Deflates `in` at the writer's level.  With `split` inside it, the bytes from there on start
// blocks of their own: data that does not shrink (a Type 1 program's encrypted part) is then
// stored as it is rather than coded among the text before it, which makes it longer.
bool Compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t split = 0) {
  int level = PDFWrite_Params.PDF_Compression;
  // Callers test PDF_Compression for zero themselves; other values outside zlib's range of 1 to 9
  // mean the strongest level.
  if (level < 1 || level > 9) level = 9;
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return false;
  // The buffer is large enough for the whole result, so each deflate call can finish in one go and
  // no output loop is needed. The extra bytes leave room for the marker that the full flush at the
  // split adds.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = true;
  if (split > 0 && split < in.size()) {
    z.avail_in = static_cast<uInt>(split);
    ok = deflate(&z, Z_FULL_FLUSH) == Z_OK && z.avail_in == 0;
  }
  // total_in is what the first part took: with a split at 1000 in 5000 bytes, 4000 remain. Without
  // a split it is 0 and all the input goes through this one call.
  z.avail_in = static_cast<uInt>(in.size() - z.total_in);
  ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(z.total_out);
  deflateEnd(&z);
  // On false the callers leave out the Filter entry and write the data as it was, so a failed
  // compression costs only size.
  return ok;
}

// What the charstrings of the dictionary, without cipher (lenIV -1), call: 0 no subroutine, 1
// only the flex Subrs 0 to 2 (OtherSubrs 0 to 2), 2 anything else (hint replacement through
// Subrs 4, OtherSubrs directly, a charstring read short).
int SubroutineUse(const PSDict* charstrings) {
  // Walks each charstring token by token and remembers the last number, since a subroutine call
  // takes its index from the number before it. The bytes 139 10 are 0 callsubr and give 1, while
  // 143 10 are 4 callsubr and give 2. The walk stops at the first thing that needs the full set.
  constexpr int kCallSubr = 10, kEscape = 12, kCallOtherSubr = 16;
  int use = 0;
  for (int e = 0; e < charstrings->count; e++) {
    const PSObject& s = charstrings->entries[e].value;
    if (PS_type(&s) != PS_STRING) continue;
    const uint8_t* b = s.value.bytes;
    bool number = false;  // the last token was a number, `last`
    int32_t last = 0;
    for (int i = 0; i < s.length;) {
      const int v = b[i];
      if (v >= 32) {
        // First bytes 32 to 246 are a number alone, 247 to 254 take one more byte, and 255 takes
        // four more. So 247 0 is 108 and 251 0 is -108. A number that runs past the end of the
        // string gives the cautious answer 2.
        const int size = v <= 246 ? 1 : v <= 254 ? 2 : 5;
        if (i + size > s.length) return 2;
        if (size == 1) last = v - 139;
        else if (size == 2) last = v <= 250 ? (v - 247) * 256 + b[i + 1] + 108 : -(v - 251) * 256 - b[i + 1] - 108;
        else last = static_cast<int32_t>(static_cast<uint32_t>(b[i + 1]) << 24 | b[i + 2] << 16 | b[i + 3] << 8 | b[i + 4]);
        number = true;
        i += size;
        continue;
      }
      if (v == kEscape && (i + 1 >= s.length || b[i + 1] == kCallOtherSubr)) return 2;
      if (v == kCallSubr) {
        if (!number || last < 0 || last > 2) return 2;
        use = 1;
      }
      // An operator between the number and the call may have changed the stack, so the index
      // counts as unknown and a following callsubr gives 2.
      number = false;
      i += v == kEscape ? 2 : 1;
    }
  }
  return use;
}

// Writes the text of a Type 42 font as a PostScript font definition.
void WriteType42Text(PSFile* out, PSDict* font, const std::string& name, const PSObject& sfnts) {
  std::string t = "%!PS-TrueTypeFont\n12 dict begin\n/FontName ";
  PDFWrite_String(out, t.c_str());
  PDFWrite_Name(out, name.c_str());
  PDFWrite_String(out, " def\n/FontType 42 def\n/PaintType 0 def\n/FontMatrix [1 0 0 1 0 0] def\n/FontBBox [");
  // The box stays all zero when the font has no usable FontBBox.
  double bbox[4] = {0, 0, 0, 0};
  Font_GetNumbers(font, N().FontBBox, 4, bbox);
  for (int i = 0; i < 4; i++) {
    if (i) PDFWrite_String(out, " ");
    PDFWrite_Real(out, bbox[i]);
  }
  PDFWrite_String(out, "] def\n/Encoding [");
  PSObject enc;
  if (Font_Get(font, N().Encoding, PS_ARRAY, &enc)) {
    for (int i = 0; i < enc.length; i++) {
      const PSObject& g = enc.value.elements[i];
      PDFWrite_Name(out, PS_type(&g) == PS_NAME ? NameText(g.value.u).c_str() : ".notdef");
      if (i % 8 == 7) PDFWrite_EOL(out);
    }
  }
  PDFWrite_String(out, "] def\n/CharStrings ");
  PSObject cs;
  int count = 0;
  // The count must use the same test as the loop that writes the entries below, because it gives
  // the size of the dictionary. One place more is kept for the .notdef that is added when the font
  // has none.
  if (Font_Get(font, N().CharStrings, PS_DICT, &cs))
    for (int i = 0; i < cs.value.dict->count; i++)
      if (!PS_isintkey(cs.value.dict->entries[i].key) && PS_type(&cs.value.dict->entries[i].value) == PS_INTEGER) count++;
  PDFWrite_Int(out, count + 1);
  PDFWrite_String(out, " dict dup begin\n");
  bool notdef = false;
  if (count)
    for (int i = 0; i < cs.value.dict->count; i++) {
      const PSDictEntry& e = cs.value.dict->entries[i];
      if (PS_isintkey(e.key) || PS_type(&e.value) != PS_INTEGER) continue;
      if (e.key == N().notdef) notdef = true;
      PDFWrite_Name(out, NameText(e.key).c_str());
      PDFWrite_String(out, " ");
      PDFWrite_Int(out, e.value.value.i);
      PDFWrite_String(out, " def\n");
    }
  if (!notdef) PDFWrite_String(out, "/.notdef 0 def\n");
  PDFWrite_String(out, "end readonly def\n/sfnts [\n");
  for (int i = 0; i < sfnts.length; i++) {
    const PSObject& s = sfnts.value.elements[i];
    if (PS_type(&s) != PS_STRING) continue;
    PDFWrite_String(out, "<");
    // The strings go out in full, padding byte included, since a PostScript interpreter expects
    // them in that form; PDFWrite_WriteSfnts drops that byte. A line ends after 36 bytes, which is
    // 72 hex digits, and white space inside a hex string is ignored.
    for (int k = 0; k < s.length; k++) {
      PDFWrite_HexByte(out, s.value.bytes[k]);
      if (k % 36 == 35) PDFWrite_EOL(out);
    }
    PDFWrite_String(out, ">\n");
  }
  PDFWrite_String(out, "] def\nFontName currentdict end definefont pop\n");
}

}  // namespace

// Writes the seed in base 26 with the lowest digit first and A for 0, always six letters: 27 gives
// "BBAAAA+". Seeds that differ by a multiple of 26 to the sixth power share a tag.
std::string PDFFonts_SubsetTag(uint32_t seed) {
  std::string tag;
  uint32_t v = seed;
  for (int k = 0; k < 6; k++) {
    tag += static_cast<char>('A' + v % 26);
    v /= 26;
  }
  return tag + "+";
}

// The tag goes in front of the mapped name, and only while a seed is set, so the answer for one
// name changes during the embedding of a font.
std::string PDFWrite_MapFontName(const std::string& name) {
  std::string result = MapName(name);
  if (PDFFonts_SubsetSeed != 0) result = PDFFonts_SubsetTag(PDFFonts_SubsetSeed) + result;
  return result;
}

// The next MapName reads the ini file again. The remembered name has to go too, or it would still
// be answered from the old mapping.
void PDFFonts_ResetNameMapping(void) {
  g_mapping = Mapping::Unread;
  g_haveLast = false;
  g_ini = platform::IniText{};
}

// Writes the strings one after the other as one TrueType file and returns the number of bytes
// written. A component that is no string is reported and skipped; an object that is no array gives
// 0.
long PDFWrite_WriteSfnts(const PSObject* sfnts, PSFile* file) {
  if (!sfnts || (PS_type(sfnts) != PS_ARRAY && PS_type(sfnts) != PS_PACKEDARRAY)) {
    PS_message("ERROR: invalid type of sfnts", nullptr);
    return 0;
  }
  long total = 0;
  for (int i = 0; i < sfnts->length; i++) {
    const PSObject& s = sfnts->value.elements[i];
    if (PS_type(&s) != PS_STRING) {
      PS_message("ERROR: invalid type of sfnts component.", nullptr);
      continue;
    }
    // A string of odd length ends in a padding byte that is no part of the font's data.
    const int n = s.length & ~1;
    // A string of 5 bytes adds 4 here and to the total, so the total matches the data in the file
    // and can serve as Length1.
    PS_write(file, s.value.bytes, n);
    total += n;
  }
  return total;
}

// Returns the number of the stream object for PDF, 1 for PostScript, where the text is already in
// the main stream, and 0 when nothing was embedded. The box, ascent and descent in d are filled in
// before the output kind is looked at.
int PDFWrite_TrueTypeFont(PSDict* font, PDFFontEntry* entry, DescriptorValues& d) {
  // The program is embedded whole, so its name must carry no subset tag.
  PDFFonts_SubsetSeed = 0;
  PSObject sfnts, enc;
  if (!Font_Lookup(font, N().sfnts, &sfnts)) {
    Inconsistent("No sfnts");
    return 0;
  }
  if (PS_type(&sfnts) != PS_ARRAY && PS_type(&sfnts) != PS_PACKEDARRAY) {
    Inconsistent("Invalif type of sfnts");
    return 0;
  }
  if (!Font_Lookup(font, N().Encoding, &enc)) {
    Inconsistent("No Encoding");
    return 0;
  }
  double bbox[4];
  // A box less than 20 wide is taken to be in ems: 0 -0.25 1.5 0.75 becomes 0 -250 1500 750. A box
  // 1500 wide is left as it is.
  if (Font_GetNumbers(font, N().FontBBox, 4, bbox)) {
    // Type 42 boxes are in the font matrix's units (usually an em of 1).
    const double scale = bbox[2] - bbox[0] > 0 && bbox[2] - bbox[0] < 20 ? 1000.0 : 1.0;
    for (int i = 0; i < 4; i++) d.bbox[i] = bbox[i] * scale;
    d.ascent = static_cast<int>(d.bbox[3]);
    d.descent = static_cast<int>(d.bbox[1]);
  }
  if (PDFW.kind == PDF_KIND_SVG) {
    PS_message("SVGWrite: TrueType font is not embedded into SVG: ", entry->name.c_str());
    return 0;
  }
  if (PDFW.kind == PDF_KIND_PS) {
    WriteType42Text(PDFW.main_stream, font, PDFWrite_MapFontName(entry->name), sfnts);
    d.file_key = "PSFont";
    return 1;
  }
  MemorySink sink;
  if (!sink.file()) return 0;
  long l1 = PDFWrite_WriteSfnts(&sfnts, sink.file());
  std::vector<uint8_t> data = sink.Data(), packed;
  std::string dict = "/Length1 " + std::to_string(l1);
  // Length1 keeps the size before compression, as PDF wants it, and was put into the dictionary
  // before the data is swapped.
  if (PDFWrite_Params.PDF_Compression && Compress(data, packed)) {
    data.swap(packed);
    dict += "\n/Filter /FlateDecode";
  }
  int n = PDFWrite_NewObject();
  if (!PDFWrite_StreamObject(n, dict, data.data(), data.size())) return 0;
  d.file_key = "FontFile2";
  return n;
}

// Checks the original, copies it, marks and embeds the used glyphs, trims the subroutines and
// dictionaries, renames the copy and writes it out. used and glyphs run in parallel, one element
// for each member of the group; a null in glyphs means that the member uses the font's own
// Encoding. Returns 0 on failure, 1 for PostScript, the stream's object number for Type 1 in PDF
// and the negated number for CFF.
int PDFWrite_Type1Font(PSDict* original, PDFFontEntry* entry, const std::vector<const uint8_t*>& used,
                       const std::vector<const uint32_t*>& glyphs, DescriptorValues& d) {
  const Names& k = N();
  const PDFWriteParams& p = PDFWrite_Params;
  PSObject probe, priv;
  // The font counts as multiple master only when all three entries are present.
  bool mm = Font_Lookup(original, k.WeightVector, &probe) && Font_Lookup(original, k.Blend, &probe) &&
            Font_Lookup(original, k.DollarBlend, &probe);
  // CFF only where a reader takes it bare: a PostScript document gets Type 1 text.
  const bool cff = p.PDF_CompressFonts && PDFW.kind == PDF_KIND_PDF;
  // Tells whether the charstrings are made anew. The original ones are kept only for PostScript or
  // SVG output of a font that is not multiple master, and only when Always_RecomputeCS is off.
  const bool recompute = p.Always_RecomputeCS || cff || mm || PDFW.kind == PDF_KIND_PDF;
  // These entries are tested before anything is copied. The code below fetches Encoding and Subrs
  // from the copy without testing again, so the checks must stay in step with it.
  if (!Font_Get(original, k.CharStrings, PS_DICT, &probe)) return Inconsistent("No CharStrings"), 0;
  if (!Font_Get(original, k.Encoding, PS_ARRAY, &probe)) return Inconsistent("No Encoding"), 0;
  if (!Font_Get(original, k.Private, PS_DICT, &priv)) return Inconsistent("No Private"), 0;
  if (!Font_Get(priv.value.dict, k.Subrs, PS_ARRAY, &probe)) return Inconsistent("No Subrs"), 0;
  if (!Font_Lookup(original, PS_FontKeys.FontName, &probe)) return Inconsistent("No FontName"), 0;

  // Everything below changes a copy made in the current save.
  PSDict* font = nullptr;
  if (fontcopy::CopyFont(original, &font) != 0 || !font) return Inconsistent("Can't copy font"), 0;
  CharStringContext cx;
  if (!CS_SetupFont(cx, font)) return Inconsistent("No CharStrings"), 0;

  PSObject bbox;
  if (!Font_Lookup(font, k.FontBBox, &bbox)) {
    PS_message("Missing FontBBox in font:", entry->name.c_str());
  } else if ((PS_type(&bbox) != PS_ARRAY && PS_type(&bbox) != PS_PACKEDARRAY) || bbox.length != 4) {
    PS_message("Invalid type or size of FontBBox in font:", entry->name.c_str());
  } else {
    double v[4];
    bool ok = true;
    for (int i = 0; i < 4; i++) ok = ok && Font_ObjectNumber(&bbox.value.elements[i], &v[i]);
    if (!ok) {
      PS_message("Invalid type of value in FontBBox in font:", entry->name.c_str());
    } else {
      // The box goes back as an executable array, the form in braces that Type 1 fonts usually
      // have. A box that is missing or malformed only gives a message, and d then keeps the values
      // it came with.
      bbox = PS_makeexecutable(bbox);
      fontcopy::SetEntry(font, k.FontBBox, bbox);
      for (int i = 0; i < 4; i++) d.bbox[i] = v[i];
      d.ascent = static_cast<int>(v[3]);
      d.descent = static_cast<int>(v[1]);
    }
  }
  struct Stem {
    uint32_t key;
    int* out;
    const char* missed;
    const char* invalid;
  } stems[] = {{k.StdVW, &d.stem_v, "WARNING: missed StdVW in font", "WARNING: Insvalid type of StdVW in font"},
               {k.StdHW, &d.stem_h, "WARNING: missed StdHW in font", "WARNING: Insvalid type of StdHW in font"}};
  // A missing or unusable stem width gives a warning and leaves the value in d as it was;
  // fractions are cut off.
  for (const Stem& s : stems) {
    PSObject v;
    double number;
    if (!Font_Lookup(cx.private_dict, s.key, &v))
      PS_message(s.missed, nullptr);
    else if (!Font_ObjectNumber(&v, &number))
      PS_message(s.invalid, nullptr);
    else
      *s.out = static_cast<int>(number);
  }

  DumpFontContext dump;
  PSObject fontobj = DictObject(font);
  Dump_ChooseProcedures(dump, &fontobj);

  // Subsetting: the glyphs of every member's used codes, then .notdef.
  CS_ClearMarks(cx);
  PSObject enc;
  Font_Get(font, k.Encoding, PS_ARRAY, &enc);
  // Marks are held in the objects themselves, so they are cleared before the loop over the used
  // codes sets new ones.
  for (int i = 0; i < enc.length; i++) CS_Unmark(&enc.value.elements[i]);
  if (cff) cx.options.plain_output = true;
  // A PDF reader takes charstrings without their cipher: the four bytes of filler each carries
  // for it are left out.
  const bool plainType1 = !cff && PDFW.kind == PDF_KIND_PDF;
  if (plainType1) cx.options.out_len_iv = -1;
  uLong crc = crc32(0L, Z_NULL, 0);
  // Takes a glyph into the subset. A name the font lacks or one already marked is passed over. The
  // name's text goes into the checksum, so the subset tag follows from the kept names and the
  // order in which they were first met.
  auto keep = [&](uint32_t name) {
    int e = PS_known(cx.charstrings, name);
    if (e < 0 || CS_Marked(&cx.charstrings->entries[e].value)) return;
    std::string text = NameText(name);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    cx.depth = 0;
    CS_EmbedGlyph(cx, e, recompute, cff);
  };
  for (size_t m = 0; m < used.size(); m++) {
    for (int c = 0; c < 256; c++) {
      if (!used[m] || !used[m][c]) continue;
      uint32_t name;
      // The member's own glyph vector decides when there is one. Otherwise the code is looked up
      // in the font's Encoding, and that element is marked as well; codes past its end or without
      // a name are skipped.
      if (glyphs[m]) {
        name = glyphs[m][c];
      } else {
        if (c >= enc.length) continue;
        PSObject& g = enc.value.elements[c];
        if (PS_type(&g) != PS_NAME) continue;
        CS_Mark(&g);
        name = g.value.u;
      }
      keep(name);
    }
  }
  if (PDFW.kind != PDF_KIND_SVG) keep(k.notdef);
  // Zero would mean no tag, so a checksum of 0 is turned into 1. This has to happen before the
  // font is renamed below.
  PDFFonts_SubsetSeed = crc ? static_cast<uint32_t>(crc) : 1;

  PSObject subrs;
  Font_Get(cx.private_dict, k.Subrs, PS_ARRAY, &subrs);
  if (!recompute) {
    int last = -1;
    for (int i = 0; i < subrs.length; i++)
      if (CS_Marked(&subrs.value.elements[i])) last = i;
    if (subrs.length > 3) {
      PSObject stand_in = subrs.value.elements[3];
      // The mark is cleared on this copy, so that the entries filled with it do not look used.
      CS_Unmark(&stand_in);
      for (int i = 0; i < subrs.length; i++)
        if (!CS_Marked(&subrs.value.elements[i])) subrs.value.elements[i] = stand_in;
    }
    // At least one subroutine is counted even when none is marked, but never more than the array
    // holds.
    cx.subr_count = last + 1 > 0 ? last + 1 : 1;
    if (cx.subr_count > subrs.length) cx.subr_count = subrs.length;
    dump.subr_count = cx.subr_count;
  } else {
    if (!cff) CS_MakeFixedSubrs(cx);
    PSObject cs;
    Font_Get(font, k.CharStrings, PS_DICT, &cs);
    if (cx.new_charstrings) {
      cs.value.dict = cx.new_charstrings;
      fontcopy::SetEntry(font, k.CharStrings, cs);
    }
    if (!cff && PS_type(&cx.new_subrs) == PS_ARRAY) fontcopy::SetEntry(cx.private_dict, k.Subrs, cx.new_subrs);
    dump.subr_count = cx.new_subr_count;
    // What belongs to the multiple master machinery goes, since the charstrings have been made
    // again for the one instance. XUID goes because it identifies the original program. FontInfo
    // is dropped whole only for multiple master and CFF output.
    for (uint32_t key : {k.Blend, k.WeightVector, k.DollarBlend, k.XUID, k.NormalizeDesignVector,
                         k.ConvertDesignVector, k.FontInfo})
      if ((mm || cff || key != k.FontInfo) && PS_known(font, key) >= 0) PS_undef(font, key);
    if (plainType1) {
      // Must agree with out_len_iv above: without this entry a reader would decrypt charstrings
      // that carry no cipher.
      fontcopy::SetEntry(cx.private_dict, k.lenIV, PS_makeint(-1));
      // Entries that say what a reader assumes without them.
      static const struct {
        const char* key;
        int type;
        int value;
      } defaults[] = {{"BlueShift", PS_INTEGER, 7}, {"BlueFuzz", PS_INTEGER, 1}, {"LanguageGroup", PS_INTEGER, 0},
                      {"ForceBold", PS_BOOLEAN, 0}};
      for (const auto& entry : defaults) {
        PSObject v;
        const uint32_t key = PS_name(entry.key, 0);
        if (!Font_Get(cx.private_dict, key, entry.type, &v)) continue;
        // An entry is removed only when it holds the default: a BlueFuzz of 1 goes, a BlueFuzz of
        // 0 stays. Booleans are compared by truth, not by their stored number.
        if (entry.type == PS_BOOLEAN ? (v.value.i != 0) == (entry.value != 0) : v.value.i == entry.value)
          PS_undef(cx.private_dict, key);
      }
      // A reader takes the font's names, angle and pitch from its descriptor: of FontInfo only
      // the copyright stays.
      PSObject info;
      if (Font_Get(font, k.FontInfo, PS_DICT, &info)) {
        // Room for exactly the two keys tried below. If the dictionary cannot be made, the full
        // FontInfo stays.
        PSDict* kept = PS_dict(2);
        if (kept) {
          for (const char* key : {"Notice", "Copyright"}) {
            PSObject v;
            if (Font_Lookup(info.value.dict, PS_name(key, 0), &v)) PS_def(kept, PS_name(key, 0), &v);
          }
          fontcopy::SetEntry(font, k.FontInfo, DictObject(kept));
        }
      }
    }
    // A subset with charstrings made again is not the program its UniqueID names.
    for (PSDict* holder : {font, cx.private_dict})
      if (PS_known(holder, k.UniqueID) >= 0) PS_undef(holder, k.UniqueID);
    PSObject others;
    if (Font_Get(cx.private_dict, k.OtherSubrs, PS_ARRAY, &others) && others.length > 4) {
      // Shortens only the local array object, which is then stored back in the copy's Private
      // dictionary; the elements are not touched.
      others.length = 4;
      fontcopy::SetEntry(cx.private_dict, k.OtherSubrs, others);
    }
    // Only flex (OtherSubrs 0 to 2) and hint replacement (3) call OtherSubrs, through Subrs 0 to
    // 2 and 4: glyphs that call no subroutine need none, glyphs with flex alone the first three.
    if (plainType1 && cx.new_charstrings) {
      // SubroutineUse reads charstrings without cipher only, which is why this is limited to the
      // plain form. With flex alone, a Subrs count of five falls to three; a count other than five
      // is left alone.
      const int use = SubroutineUse(cx.new_charstrings);
      if (use == 0) {
        PS_undef(cx.private_dict, k.OtherSubrs);
      } else if (use == 1 && Font_Get(cx.private_dict, k.OtherSubrs, PS_ARRAY, &others) && others.length > 3) {
        others.length = 3;
        fontcopy::SetEntry(cx.private_dict, k.OtherSubrs, others);
        // Subrs 3 and 4 serve hint replacement alone.
        if (dump.subr_count == 5) dump.subr_count = 3;
      }
    }
    if (!Font_Get(cx.private_dict, k.Subrs, PS_ARRAY, &subrs) && !cff) return Inconsistent("STRANGE No Subrs"), 0;
    if (!Font_Get(font, k.CharStrings, PS_DICT, &cs)) return Inconsistent("STRANGE No CharStrings"), 0;
  }
  // The dump needs the filler length the charstrings now have: the output one when they were made
  // again, else the one they came with.
  dump.len_iv = recompute ? CS_OutLenIV(cx) : cx.len_iv;

  // The seed is set by now, so the name carries its tag. For PostScript, WriteFontDict asks for
  // the same name again under the same seed, and so MakeFont finds the font that was defined here.
  const std::string written = PDFWrite_MapFontName(entry->name);
  fontcopy::SetEntry(font, PS_FontKeys.FontName, PS_makename(PS_name(written.c_str(), 1), 0));

  if (PDFW.kind == PDF_KIND_SVG) return SVGWrite_Font(font, entry, PDFW.main_stream);

  MemorySink sink;
  if (!sink.file()) return 0;
  long l1 = 0;
  if (cff) {
    // With no new charstrings the CFF writer gets an empty dictionary instead of null. It also
    // gets no subroutines and no cipher, in keeping with the plain charstrings asked for above.
    PSDict* empty = cx.new_charstrings ? nullptr : PS_dict(1);
    cx.charstrings = cx.new_charstrings ? cx.new_charstrings : empty;
    cx.subrs = nullptr;
    cx.subr_count = 0;
    cx.len_iv = -1;
    if (!CFF_Write(cx, font, sink.file(), nullptr)) return 0;
  } else {
    // Returns the length of the clear text in front of the encrypted part, or a negative number on
    // failure.
    l1 = Dump_Font(dump, &fontobj, sink.file(), PDFW.kind == PDF_KIND_PDF);
    if (l1 < 0) return 0;
  }
  PS_flushfile(sink.file());
  std::vector<uint8_t> data = sink.Data();
  if (PDFW.kind == PDF_KIND_PS) {
    PDFWrite_Bytes(PDFW.main_stream, data.data(), data.size());
    PDFWrite_EOL(PDFW.main_stream);
    d.file_key = "PSFont";
    return 1;
  }
  std::string dict;
  if (cff) {
    dict = "/Subtype /Type1C";
    std::vector<uint8_t> packed;
    if (PDFWrite_Params.PDF_Compression && Compress(data, packed)) {
      data.swap(packed);
      dict += "\n/Filter /FlateDecode";
    }
  } else {
    // The lengths describe the data before compression, so they are taken before the swap below:
    // 4000 bytes with 1200 of clear text give a Length2 of 2800. Length3 is 0 because no trailer
    // of zeros is counted.
    dict = "/Length1 " + std::to_string(l1) + "\n/Length2 " + std::to_string(static_cast<long>(data.size()) - l1) +
           "\n/Length3 0";
    // The encrypted part hardly shrinks, the clear text does: deflated when that comes out smaller.
    std::vector<uint8_t> packed;
    if (PDFWrite_Params.PDF_Compression && Compress(data, packed, static_cast<size_t>(l1)) &&
        packed.size() < data.size()) {
      data.swap(packed);
      dict += "\n/Filter /FlateDecode";
    }
  }
  int n = PDFWrite_NewObject();
  if (!PDFWrite_StreamObject(n, dict, data.data(), data.size())) return 0;
  d.file_key = cff ? "FontFile3" : "FontFile";
  // The sign marks a CFF program. WriteFontDict tests the result for zero and drops the sign
  // before it writes the reference.
  return cff ? -n : n;
}

// Loads the font inside a save of its own and hands it to the writer for its type. The restore at
// the end discards the font copy and whatever else was made in that memory, so results may leave
// only through the return value and d, never as PostScript objects. Any failure gives 0, and the
// font is then described without a program.
int PDFWrite_EmbedFont(PDFFontEntry* entry, const std::vector<const uint8_t*>& used,
                       const std::vector<const uint32_t*>& glyphs, DescriptorValues& d) {
  d.file_key = "FontFile";
  const int level = PS_save();
  if (level < 0) return 0;
  const int depth = PS_VStackCount;
  int result = 0;
  PSObject name = PS_makename(PS_name(entry->name.c_str(), 1), 0);
  if (PS_push(&name) == 0) PDFWrite_RunNamedHere("PDF.LoadFont");
  // A font loaded inside a save the document has left again is found by its FontName.
  if (PS_VStackCount <= depth && !entry->font_name.empty()) {
    name = PS_makename(PS_name(entry->font_name.c_str(), 1), 0);
    if (PS_push(&name) == 0) PDFWrite_RunNamedHere("PDF.LoadFont");
  }
  // Success is judged by the stack: the procedure has to leave the font dictionary on top, above
  // the depth noted before the call.
  if (PS_VStackCount <= depth) {
    Inconsistent("Can't load font");
  } else if (PS_type(&PS_VStack[PS_VStackCount - 1]) != PS_DICT || !PS_VStack[PS_VStackCount - 1].value.dict) {
    Inconsistent("Not a dictionary");
  } else {
    PSDict* font = PS_VStack[PS_VStackCount - 1].value.dict;
    // A string is expected under the dictionary, the font's file name. Without it there is only a
    // warning with a made-up name, and the embedding goes on.
    if (PS_VStackCount - 2 < depth || PS_type(&PS_VStack[PS_VStackCount - 2]) != PS_STRING) {
      std::string assumed = entry->name + (PDFWrite_Params.PDF_CompressFonts ? ".cff" : ".pfa");
      PS_message("PDFWrite WARNING: Unknown file name, assume: ", assumed.c_str());
    }
    PSObject type;
    if (!Font_Lookup(font, N().FontType, &type)) {
      Inconsistent("Unknown font type");
    } else if (PS_type(&type) != PS_INTEGER) {
      Inconsistent("Invalid type of Type entry");
    } else if (type.value.i == 1) {
      result = PDFWrite_Type1Font(font, entry, used, glyphs, d);
    } else if (type.value.i == 42) {
      result = PDFWrite_TrueTypeFont(font, entry, d);
    } else {
      PS_message("ERROR: Unsupported Font Type = ", std::to_string(type.value.i).c_str());
    }
  }
  // The stack is cut back first, since PostScript refuses to restore while the stack holds
  // composite objects newer than the save.
  PS_cutdepth(depth);
  PS_restore(level, 1);
  return result;
}

// ---- Widths from the font program ---------------------------------------------------------------

void PDFFonts_MeasureCodes(PDFFontEntry* e, FontIdRecord* rec, const uint8_t* codes, uint32_t n) {
  if (!e || e->measured.size() != 256 || !rec || !rec->Dict) return;
  bool wanted = false;
  // Most calls may find every code known already, and then the saving and restoring of the path is
  // avoided.
  for (uint32_t i = 0; i < n && !wanted; i++) wanted = !e->measured[codes[i]];
  if (!wanted) return;
  PSDict* font = rec->Dict;
  PSObject enc;
  const bool own = Font_Get(font, N().Encoding, PS_ARRAY, &enc);
  // With the identity as font matrix the outline comes in glyph units: 1000 to the em for the
  // usual Type 1 font, one em for a Type 42 font.
  const double units = PDFFonts_UnitsPerEm(rec);
  float identity[6];
  Matrix_Identity(identity);
  float savedCTM[6], savedPoint[2] = {GC.CurrentPoint[0], GC.CurrentPoint[1]};
  memcpy(savedCTM, GC.CTM, sizeof savedCTM);
  std::vector<PathElem> savedPath(GC.Path, GC.Path + (GC.PathCount > 0 ? GC.PathCount : 0));
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t c = codes[i];
    if (e->measured[c]) continue;
    // Set before the attempt, so a glyph that is missing or cannot be drawn is tried only once and
    // its own_widths entry stays as it was.
    e->measured[c] = 1;
    uint32_t glyph = 0;
    if (e->encoding)
      glyph = e->encoding->glyphs[c];
    else if (own && c < enc.length && PS_type(&enc.value.elements[c]) == PS_NAME)
      glyph = enc.value.elements[c].value.u;
    if (!glyph || glyph == N().notdef) continue;
    Matrix_Identity(GC.CTM);
    PS_newpath();
    const int base = GC.PathCount;
    PS_moveto(0, 0, 0);
    // The moveto alone leaves the path no longer than base, or the glyph call failed: in either
    // case there is no advance to read.
    if (Font_GlyphPath(font, identity, nullptr, glyph) != 0 || GC.PathCount <= base) continue;
    const double advance = GC.CurrentPoint[0] / units;
    // The limit also keeps the stored value small: 1000 ems are 65,536,000, well inside 32 bits.
    if (!std::isfinite(advance) || std::fabs(advance) >= 1000) continue;
    // Whole thousandths of the em, stored so that the dictionary's rounding gives them back.
    const int64_t w = std::lround(advance * 1000);
    // Widths are stored as ems times 65536. An advance of 556 thousandths gives 36438.016 and is
    // stored as 36438. The two loops then move the value by single steps until
    // PDFFonts_WidthTenths gives exactly 5560 for it.
    int64_t stored = std::llround(static_cast<double>(w) * 65.536);
    while (PDFFonts_WidthTenths(static_cast<uint32_t>(static_cast<int32_t>(stored))) < w * 10) stored++;
    while (PDFFonts_WidthTenths(static_cast<uint32_t>(static_cast<int32_t>(stored))) > w * 10) stored--;
    e->own_widths[c] = static_cast<uint32_t>(static_cast<int32_t>(stored));
  }
  // Clears the last glyph's outline. The saved elements are copied into the path's present memory,
  // which may have moved while it grew; an empty saved path needs nothing more. Point and matrix
  // follow last because the path calls change the point.
  PS_newpath();
  if (!savedPath.empty() && static_cast<size_t>(GC.PathCapacity) >= savedPath.size()) {
    memcpy(GC.Path, savedPath.data(), savedPath.size() * sizeof(PathElem));
    GC.PathCount = static_cast<int32_t>(savedPath.size());
  }
  GC.CurrentPoint[0] = savedPoint[0], GC.CurrentPoint[1] = savedPoint[1];
  memcpy(GC.CTM, savedCTM, sizeof savedCTM);
}

// ---- The font dictionaries --------------------------------------------------------------------

namespace {

void WriteWidths(PSFile* out, const PDFFontEntry* e) {
  if (!e->widths) {
    PDFWrite_String(out, "\n/FirstChar 0\n/LastChar 255\n");
    return;
  }
  // The codes shown, from the first to the last; a reader takes no width of another code.
  int64_t w[256];
  int first = -1, last = -1;
  for (int c = 0; c < 256; c++) {
    // Widths are held in tenths of a thousandth. A code between the first and the last that was
    // not shown gets 0, so the array has no gaps.
    w[c] = e->used_glyphs[c] ? PDFFonts_WidthTenths(e->widths[c]) : 0;
    if (e->used_glyphs[c]) {
      if (first < 0) first = c;
      last = c;
    }
  }
  if (first < 0) first = last = 0;  // no code has a width
  PDFWrite_String(out, "/FirstChar ");
  PDFWrite_Int(out, first);
  PDFWrite_String(out, "\n/LastChar ");
  PDFWrite_Int(out, last);
  PDFWrite_String(out, "\n/Widths [");
  for (int c = first; c <= last; c++) {
    const uint64_t magnitude = static_cast<uint64_t>(w[c] < 0 ? -w[c] : w[c]);
    // The sign is written apart from the digits because -5 tenths divided by 10 is 0 and would
    // lose it. So -5 gives -0.5, 5005 gives 500.5 and 5000 gives 500.
    std::string text = w[c] < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    if (magnitude % 10) {
      text += '.';
      text += std::to_string(magnitude % 10);
    }
    PDFWrite_String(out, text.c_str());
    // Breaks the line once it is 77 characters long, counted from the last line feed.
    if (PDFWrite_Position(out) - PDFW.last_lf < 77)
      PDFWrite_String(out, " ");
    else
      PDFWrite_EOL(out);
  }
  PDFWrite_String(out, "]\n");
}

// The font's name in a PDF file: what the name mapping gives, else the dictionary's FontName
// (readers and the other producers name a font by its PostScript name: "SFRM1000", not the
// "Computer-Modern-Roman" its FullName gives), with the subset tag when the program is embedded.
std::string PdfFontName(const PDFFontEntry* e, int embedded) {
  const std::string& own = e->font_name.empty() ? e->name : e->font_name;
  if (!embedded) return own;
  const std::string mapped = MapName(e->name);
  // A mapping that gives the entry's name back counts as none, and the font's own FontName is
  // preferred. A font that is not embedded gets neither mapping nor tag.
  const std::string base = mapped == e->name ? own : mapped;
  return PDFFonts_SubsetSeed != 0 ? PDFFonts_SubsetTag(PDFFonts_SubsetSeed) + base : base;
}

// Writes one entry of a group. All members share the program in result and the values in d, while
// encoding, widths and object number are their own. A standard font left to the reader ends after
// its encoding, since readers have the metrics of those fonts.
void WriteFontDict(PDFFontEntry* e, int result, bool standard, const DescriptorValues& d) {
  PSFile* out = PDFW.main_stream;
  // PostScript output finds the embedded program again by the name it was written under.
  const std::string name = PDFW.kind == PDF_KIND_PS ? (result ? PDFWrite_MapFontName(e->name) : e->name)
                                                    : PdfFontName(e, result);
  if (PDFW.kind == PDF_KIND_PS) {
    // Gives a line such as /F3, the font name, Enc12 or null, and MakeFont, which the PostScript
    // prolog carries out.
    PDFWrite_String(out, "/F");
    PDFWrite_Int(out, e->number);
    PDFWrite_Name(out, name.c_str());
    if (e->encoding) {
      PDFWrite_String(out, " Enc");
      PDFWrite_Int(out, e->encoding->object);
    } else {
      PDFWrite_String(out, " null");
    }
    PDFWrite_String(out, " MakeFont\n");
    return;
  }
  PDFWrite_BeginObject(static_cast<int>(e->object));
  // Of the keys the writers set, only FontFile2 has a 2 in it, so the test picks out embedded
  // TrueType programs.
  PDFWrite_String(out, d.file_key.find('2') != std::string::npos ? "<<\n/Type /Font\n/Subtype /TrueType\n/Name /F"
                                                                  : "<<\n/Type /Font\n/Subtype /Type1\n/Name /F");
  PDFWrite_Int(out, e->number);
  PDFWrite_String(out, "\n/BaseFont ");
  PDFWrite_Name(out, name.c_str());
  PDFWrite_String(out, "\n");
  if (e->encoding) {
    PDFWrite_String(out, "/Encoding ");
    PDFWrite_Int(out, e->encoding->object);
    PDFWrite_String(out, " 0 R\n");
    if (e->encoding->cmap_object) {
      PDFWrite_String(out, "/ToUnicode ");
      PDFWrite_Int(out, e->encoding->cmap_object);
      PDFWrite_String(out, " 0 R\n");
    }
  }
  if (standard) {
    PDFWrite_String(out, ">>\nendobj\n");
    return;
  }
  WriteWidths(out, e);
  // The descriptor is an object of its own: readers may insist on the reference.
  const int descriptor = PDFWrite_NewObject();
  PDFWrite_String(out, "/FontDescriptor ");
  PDFWrite_Int(out, descriptor);
  PDFWrite_String(out, " 0 R\n>>\nendobj\n");
  PDFWrite_BeginObject(descriptor);
  PDFWrite_String(out, "<<\n/Type /FontDescriptor\n/Flags 4\n/ItalicAngle 0\n/FontName ");
  PDFWrite_Name(out, name.c_str());
  PDFWrite_String(out, "\n/FontBBox [");
  for (int i = 0; i < 4; i++) {
    if (i) PDFWrite_String(out, " ");
    PDFWrite_Real(out, d.bbox[i]);
  }
  PDFWrite_String(out, "]\n");
  if (result) {
    PDFWrite_String(out, "/");
    PDFWrite_String(out, d.file_key.c_str());
    PDFWrite_String(out, " ");
    PDFWrite_Int(out, result < 0 ? -static_cast<int64_t>(result) : result);
    PDFWrite_String(out, " 0 R\n");
  }
  const std::pair<const char*, int> values[] = {{"/CapHeight ", d.cap_height}, {"\n/XHeight ", d.x_height},
                                                {"\n/Ascent ", d.ascent},      {"\n/Descent ", d.descent},
                                                {"\n/StemV ", d.stem_v},       {"\n/StemH ", d.stem_h}};
  for (const auto& v : values) {
    PDFWrite_String(out, v.first);
    PDFWrite_Int(out, v.second);
  }
  PDFWrite_String(out, "\n>>\nendobj\n");
}

// ---- Native fonts -----------------------------------------------------------------------------

void AppendUTF16(std::string& out, uint32_t u) {
  char hex[16];
  if (u >= 0x10000) {
    u -= 0x10000;
    snprintf(hex, sizeof hex, "%04X%04X", 0xD800 + (u >> 10), 0xDC00 + (u & 0x3FF));
  } else {
    snprintf(hex, sizeof hex, "%04X", u);
  }
  out += hex;
}

// The ToUnicode CMap of a native font: each shown glyph identifier with a character of the
// face's cmap.
std::string NativeCMap(const PDFFontEntry* e) {
  std::vector<std::string> pairs;
  for (uint32_t g = 0; g < e->sfnt->unicode.size() && g < e->used_ids.size(); g++) {
    // Glyphs without a character in the face's cmap get no line, so a reader cannot copy them as
    // text.
    if (!e->used_ids[g] || e->sfnt->unicode[g] == 0) continue;
    char code[16];
    snprintf(code, sizeof code, "<%04X> <", g);
    std::string pair = code;
    // A ligature of the presentation forms is copied as its letters, as TeX's own fonts give it.
    static const uint32_t kLigatures[7][4] = {{'f', 'f'}, {'f', 'i'}, {'f', 'l'}, {'f', 'f', 'i'},
                                              {'f', 'f', 'l'}, {0x17F, 't'}, {'s', 't'}};
    const uint32_t u = e->sfnt->unicode[g];
    if (u >= 0xFB00 && u <= 0xFB06) {
      for (const uint32_t letter : kLigatures[u - 0xFB00])
        if (letter) AppendUTF16(pair, letter);
    } else {
      AppendUTF16(pair, u);
    }
    pairs.push_back(pair + ">\n");
  }
  std::string t =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<< /Registry (Adobe)\n"
      "/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A CMap block may hold at most 100 entries, so 250 pairs are written as blocks of 100, 100 and
  // 50.
  for (size_t i = 0; i < pairs.size(); i += 100) {
    const size_t n = std::min<size_t>(100, pairs.size() - i);
    t += std::to_string(n) + " beginbfchar\n";
    for (size_t k = 0; k < n; k++) t += pairs[i + k];
    t += "endbfchar\n";
  }
  return t + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// A stream object of the bytes, deflated when the writer compresses; its number, 0 on failure.
int CompressedStream(const std::string& dict, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> packed;
  std::string d = dict;
  const std::vector<uint8_t>* data = &bytes;
  if (PDFWrite_Params.PDF_Compression && Compress(bytes, packed)) {
    data = &packed;
    d += "\n/Filter /FlateDecode";
  }
  const int n = PDFWrite_NewObject();
  return PDFWrite_StreamObject(n, d, data->data(), data->size()) ? n : 0;
}

// A native font as a Type 0 font with the identity encoding over a CID font whose identifiers
// are the face's glyph identifiers: the font program subset to the identifiers shown (a
// TrueType program, or the bare CFF program of an OpenType face), widths by identifier, a
// descriptor from the face's tables and a ToUnicode CMap.
void WriteNativeFont(PDFFontEntry* e) {
  PSFile* out = PDFW.main_stream;
  const SfntFont* face = e->sfnt.get();
  // The tag's seed is a checksum over the shown identifiers, two bytes each with the high one
  // first, so the same set of glyphs always gives the same tag.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (uint32_t g = 0; g < e->used_ids.size(); g++)
    if (e->used_ids[g]) {
      const uint8_t id[2] = {static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g)};
      crc = crc32(crc, id, 2);
    }
  std::string base = face && !face->postscript_name.empty() ? face->postscript_name : e->name;
  // Blanks, control characters, bytes beyond ASCII and the delimiters of PDF syntax are replaced,
  // so the name can be written as it stands.
  for (char& c : base)
    if (c <= ' ' || c > '~' || strchr("()<>[]{}/%#", c)) c = '-';
  int program = 0, cmap = 0;
  if (face && PDFWrite_Params.Embed_Fonts) {
    const std::vector<uint8_t> data = face->cff ? Sfnt_SubsetCFF(*face, e->used_ids) : Sfnt_SubsetTrueType(*face, e->used_ids);
    if (data.empty())
      PS_message("PDFWrite WARNING: the native font's outlines cannot be embedded: ", e->name.c_str());
    else
      program = CompressedStream(face->cff ? "/Subtype /CIDFontType0C" : "/Length1 " + std::to_string(data.size()), data);
    if (program) base = PDFFonts_SubsetTag(crc ? static_cast<uint32_t>(crc) : 1) + base;
  }
  if (face) {
    const std::string text = NativeCMap(e);
    cmap = CompressedStream("", std::vector<uint8_t>(text.begin(), text.end()));
  }
  const int cid = PDFWrite_NewObject(), descriptor = PDFWrite_NewObject();
  PDFWrite_BeginObject(static_cast<int>(e->object));
  PDFWrite_String(out, "<<\n/Type /Font\n/Subtype /Type0\n/Name /F");
  PDFWrite_Int(out, e->number);
  PDFWrite_String(out, "\n/BaseFont ");
  // Over a CFF CID font the Type 0 font's name is the CID font's with the CMap's after a hyphen.
  PDFWrite_Name(out, (face && face->cff ? base + "-Identity-H" : base).c_str());
  PDFWrite_String(out, "\n/Encoding /Identity-H\n/DescendantFonts [");
  PDFWrite_Int(out, cid);
  PDFWrite_String(out, " 0 R]\n");
  if (cmap) {
    PDFWrite_String(out, "/ToUnicode ");
    PDFWrite_Int(out, cmap);
    PDFWrite_String(out, " 0 R\n");
  }
  PDFWrite_String(out, ">>\nendobj\n");

  PDFWrite_BeginObject(cid);
  PDFWrite_String(out, face && face->cff ? "<<\n/Type /Font\n/Subtype /CIDFontType0\n/BaseFont "
                                         : "<<\n/Type /Font\n/Subtype /CIDFontType2\n/BaseFont ");
  PDFWrite_Name(out, base.c_str());
  PDFWrite_String(out, "\n/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\n/FontDescriptor ");
  PDFWrite_Int(out, descriptor);
  PDFWrite_String(out, " 0 R\n");
  // Only a TrueType based CID font takes this entry.
  if (!(face && face->cff)) PDFWrite_String(out, "/CIDToGIDMap /Identity\n");
  // Widths as runs of consecutive identifiers: first [w w ...].
  PDFWrite_String(out, "/W [");
  // Shown identifiers 3, 4, 5 and 9 give two runs, 3 with three widths and 9 with one. The inner
  // loop moves g to the end of its run, so the outer loop has no step of its own.
  for (uint32_t g = 0; g < e->used_ids.size();) {
    if (!e->used_ids[g]) {
      g++;
      continue;
    }
    PDFWrite_Int(out, g);
    PDFWrite_String(out, " [");
    for (; g < e->used_ids.size() && e->used_ids[g]; g++) {
      PDFWrite_Int(out, PDFFonts_NativeWidth(e, g));
      PDFWrite_String(out, " ");
    }
    PDFWrite_String(out, "]");
    PDFWrite_EOL(out);
  }
  PDFWrite_String(out, "]\n>>\nendobj\n");

  // Brings the face's units to 1000 to the em: with 2048 units an ascent of 1854 becomes 905. The
  // italic angle is no length and is written unscaled.
  const double k = face ? 1000.0 / face->units_per_em : 1;
  PDFWrite_BeginObject(descriptor);
  PDFWrite_String(out, "<<\n/Type /FontDescriptor\n/FontName ");
  PDFWrite_Name(out, base.c_str());
  PDFWrite_String(out, "\n/Flags 4\n/FontBBox [");
  for (int i = 0; i < 4; i++) {
    if (i) PDFWrite_String(out, " ");
    PDFWrite_Int(out, face ? std::lround(face->bbox[i] * k) : (i < 2 ? -1000 : 1000));
  }
  // The first label also closes the FontBBox array opened above, so it must stay at the head of
  // the list.
  const std::pair<const char*, long> values[] = {{"]\n/ItalicAngle ", face ? face->italic_angle : 0},
                                                 {"\n/Ascent ", face ? std::lround(face->ascent * k) : 800},
                                                 {"\n/Descent ", face ? std::lround(face->descent * k) : -200},
                                                 {"\n/CapHeight ", face ? std::lround(face->cap_height * k) : 700},
                                                 {"\n/StemV ", 80}};
  for (const auto& v : values) {
    PDFWrite_String(out, v.first);
    PDFWrite_Int(out, v.second);
  }
  // A program exists only when there is a face, so face needs no test of its own here.
  if (program) {
    PDFWrite_String(out, face->cff ? "\n/FontFile3 " : "\n/FontFile2 ");
    PDFWrite_Int(out, program);
    PDFWrite_String(out, " 0 R");
  }
  PDFWrite_String(out, "\n>>\nendobj\n");
}

}  // namespace

// Goes through the registered entries, gathers those that share one font program, embeds that
// program once and writes a dictionary or MakeFont line for each member. It may run several times,
// as for the pages of an SVG document, so the used flags are cleared at the start.
void PDFWrite_WriteFonts(int quiet) {
  if (!PDFWrite_Open()) return;
  PS_message("PDFWrite: ", "Embed Fonts");
  int n = 0;
  for (PDFFontEntry* e = PDFFonts_First(); e; e = e->next) {
    e->used = 0;
    n++;
  }
  const bool svg = PDFW.kind == PDF_KIND_SVG;
  int i = 0;
  for (PDFFontEntry* e = PDFFonts_First(); e; e = e->next) {
    i++;
    if (e->used) continue;
    if (!e->used_ids.empty()) {
      // Native fonts: PDF only (their text is left out of PostScript output; SVG text names
      // the face as its family).
      e->used = 1;
      if (PDFW.kind == PDF_KIND_PDF) WriteNativeFont(e);
      continue;
    }
    if (!quiet) {
      std::string text = "Process font " + e->name;
      // The progress runs on from 100 to 200: with four entries the first gives 125 and the last
      // 200.
      Progress_Message(text.c_str(), i * 100 / n + 100);
    }
    std::vector<PDFFontEntry*> group;
    std::vector<const uint8_t*> used;
    std::vector<const uint32_t*> glyphs;
    bool any = false;
    // Starting at e is enough, because every earlier entry already has its used flag set. SVG
    // groups by family, weight and slant, the other kinds by name.
    for (PDFFontEntry* m = e; m; m = m->next) {
      if (m->used || !m->used_ids.empty()) continue;
      bool same = svg ? (m->family == e->family && m->weight == e->weight && m->italic == e->italic) : m->name == e->name;
      if (!same) continue;
      // The entries left over keep used at 0, so the outer loop starts another group with them and
      // embeds the font once more.
      if (group.size() == 127) {
        PS_message("PDFWrite WARNING: Too many instances of one font: ", e->name.c_str());
        break;
      }
      m->used = 1;
      group.push_back(m);
      used.push_back(m->used_glyphs);
      glyphs.push_back(m->encoding ? m->encoding->glyphs : nullptr);
      for (int c = 0; c < 256 && !any; c++) any = m->used_glyphs[c] != 0;
    }
    // SVG writes nothing for a group with no glyph shown. PDF and PostScript go on, since they
    // still write the entry's dictionary or MakeFont line.
    if (svg && !any) continue;
    bool standard = false, resident = false;
    if (!svg) {
      if (e->name.find('_') == std::string::npos) {
        if (IsStandardFont(e->name)) {
          standard = resident = !PDFWrite_Params.PDF_EmbedStdFonts;
          PS_message(resident ? "Resident SM: " : "Embed SM: ", e->name.c_str());
        }
      } else {
        // Compares the part up to and including the first underscore. These multiple master fonts
        // are not embedded, but standard stays false, so they still get widths and a descriptor.
        std::string head = e->name.substr(0, e->name.find('_') + 1);
        resident = head == "AdobeSerifMM_" || head == "AdobeSansMM_";
      }
    }
    DescriptorValues d;
    // Without this a group that is not embedded would take over the tag of the group before it.
    PDFFonts_SubsetSeed = 0;
    int result = 0;
    if (!resident && PDFWrite_Params.Embed_Fonts) result = PDFWrite_EmbedFont(e, used, glyphs, d);
    if (svg) continue;
    for (PDFFontEntry* m : group) WriteFontDict(m, result, standard, d);
  }
  PDFFonts_SubsetSeed = 0;
}
