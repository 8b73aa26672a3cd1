// The CFF font program writer.
#include "fonts/cff_write.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "fonts/cff_strings.h"
#include "fonts/fontdict.h"
#include "fonts/number_text.h"
#include "pskernel/pskernel.h"

namespace {

// Writes one font as a CFF program to a PSFile. CFF_Write collects the deciphered charstrings of
// .notdef and the marked glyphs, builds the charset, local Subrs and Private DICT, then rebuilds
// the Top DICT until the offsets in it agree with its own size. CFFStrings hands out string ids
// along the way and its added list becomes the String INDEX, so ids must be asked for before that
// INDEX is final. The offset sums rely on the order in which the parts are written: header, Name,
// Top DICT, String and Global Subr INDEXes, charset, CharStrings, Private DICT, Subrs.
enum { kMaxAddedStrings = 4096, kMaxStringText = 127 };

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutOffset(std::vector<uint8_t>& out, uint32_t v, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Operators of two bytes are passed as 32 plus the second byte: 32 + 7 is written as 12, 7.
// Smaller values are written as they are.
void PutOp(std::vector<uint8_t>& out, int op) {
  if (op >= 32) {
    out.push_back(12);
    out.push_back(static_cast<uint8_t>(op - 32));
  } else {
    out.push_back(static_cast<uint8_t>(op));
  }
}

// An integer when the value is whole (and fits), else a real.
void AddNumber(std::vector<uint8_t>& out, double v) {
  // The range test comes before the cast, which would be undefined for a larger value. NaN and
  // infinity fail the condition and go to CFF_AddF, which writes them as 0.
  if (v == std::floor(v) && std::fabs(v) < 2147483647.0) CFF_AddI(out, static_cast<int32_t>(v));
  else CFF_AddF(out, v);
}

struct PrivateKey {
  const char* name;
  int op;  // 32 + x for 12 x
  bool delta;
};

// In the order they are written.
const PrivateKey kPrivateKeys[] = {
    {"BlueValues", 6, true},          {"OtherBlues", 7, true},        {"FamilyBlues", 8, true},
    {"FamilyOtherBlues", 9, true},    {"StemSnapH", 32 + 12, true},   {"StemSnapV", 32 + 13, true},
    {"BlueScale", 32 + 9, false},     {"BlueShift", 32 + 10, false},  {"BlueFuzz", 32 + 11, false},
    {"StdHW", 10, false},             {"StdVW", 11, false},           {"ForceBold", 32 + 14, false},
    {"ForceBoldThreshold", 32 + 15, false}, {"LanguageGroup", 32 + 17, false},
    {"ExpansionFactor", 32 + 18, false},    {"initialRandomSeed", 32 + 19, false},
};

// Adds one key with its operands before the operator, as a DICT requires. A missing key or an
// empty array adds nothing, so a reader falls back to its default.
void AddPrivateKey(std::vector<uint8_t>& out, const PSDict* priv, const PrivateKey& k) {
  PSObject v;
  if (!Font_Lookup(priv, PS_name(k.name, 0), &v)) return;
  bool array = PS_type(&v) == PS_ARRAY || PS_type(&v) == PS_PACKEDARRAY;
  if (k.delta) {
    if (!array) {
      PS_message("CFF_Private ERROR: Bad Type of: ", k.name);
      return;
    }
    if (v.length == 0) return;
    // The font holds absolute values and the DICT differences: [-15 0 450] is written as -15, 15,
    // 450.
    double previous = 0;
    for (int i = 0; i < v.length; i++) {
      double d;
      if (!Font_ObjectNumber(&v.value.elements[i], &d, true)) {
        PS_message("CFF_Private ERROR: Bad component type of: ", k.name);
        d = previous;  // the element counts as its predecessor: a zero difference
      }
      AddNumber(out, d - previous);
      previous = d;
    }
    PutOp(out, k.op);
    return;
  }
  double d;
  if (array && v.length == 0) return;
  if (!Font_ObjectNumber(&v, &d, true)) {
    PS_message("CFF_Private ERROR: Bad component type of: ", k.name);
    return;
  }
  AddNumber(out, d);
  PutOp(out, k.op);
}

// With all_within, each entry may be off by 1e-6. Without it, that slack applies to the two scale
// entries and the other four must be exactly 0, so 1e-7 in m[1] makes the matrix one that has to
// be written.
bool IsDefaultMatrix(const double m[6], bool all_within) {
  const double def[6] = {0.001, 0, 0, 0.001, 0, 0};
  for (int i = 0; i < 6; i++) {
    bool scale = i == 0 || i == 3;
    if (scale || all_within) {
      if (std::fabs(m[i] - def[i]) > 1e-6) return false;
    } else if (m[i] != def[i]) {
      return false;
    }
  }
  return true;
}

// Called several times with different offsets. The rest of the DICT comes out the same each time,
// because strings.SID returns the same id for a text it has seen; so the size can change through
// the offsets alone.
std::vector<uint8_t> TopDict(PSDict* font, CFFStrings& strings, const CFFWriteOptions* o, long charset,
                             long charstrings, long private_size, long private_offset) {
  std::vector<uint8_t> out;
  if (o && o->converter) {
    const std::string* texts[] = {&o->version, nullptr, &o->full_name, &o->family_name};
    // The index in texts is the operator number, 0 to 3. Slot 1 is null because its text is a
    // constant, and the test on op keeps it from being dereferenced.
    for (int op = 0; op < 4; op++) {
      std::string text = op == 1 ? std::string("Removed") : texts[op]->substr(0, kMaxStringText);
      CFF_AddI(out, strings.SID(text));
      PutOp(out, op);
    }
    int w = o->weight_class;
    // Each bound is the first value of the next class: 400 gives Regular, 600 gives Semibold.
    const char* weight = w < 351 ? "Light" : w < 451 ? "Regular" : w < 551 ? "Medium" : w < 651 ? "Semibold"
                         : w < 751 ? "Bold" : "Black";
    CFF_AddI(out, strings.SID(weight));
    PutOp(out, 4);
  }
  double m[6];
  if (Font_GetNumbers(font, PS_FontKeys.FontMatrix, 6, m) && !IsDefaultMatrix(m, o && o->converter)) {
    for (double v : m) {
      if (v == 0) CFF_AddI(out, 0);
      else CFF_AddF(out, v);
    }
    PutOp(out, 32 + 7);
  }
  double box[4];
  bool have_box = false;
  // A box in the options takes precedence over the font's own FontBBox. With neither, the entry is
  // left out.
  if (o && o->bbox) {
    for (int i = 0; i < 4; i++) box[i] = o->bbox[i];
    have_box = true;
  } else {
    have_box = Font_GetNumbers(font, PS_FontKeys.FontBBox, 4, box);
  }
  if (have_box) {
    for (double v : box) CFF_AddF(out, v);
    PutOp(out, 5);
  }
  CFF_AddI(out, static_cast<int32_t>(charset));
  PutOp(out, 15);
  CFF_AddI(out, static_cast<int32_t>(charstrings));
  PutOp(out, 17);
  // Operator 18 takes the size first, then the offset.
  CFF_AddI(out, static_cast<int32_t>(private_size));
  CFF_AddI(out, static_cast<int32_t>(private_offset));
  PutOp(out, 18);
  return out;
}

long IndexSize(const std::vector<uint8_t>& one) { return static_cast<long>(CFF_Index({one}).size()); }

// An INDEX over items laid end to end in data (ends[i]: the end of item i): its header (count,
// offSize, offsets) with the same offSize rule as CFF_Index.
std::vector<uint8_t> IndexHeader(const std::vector<uint32_t>& ends, long two_byte_limit) {
  // Only the header is built, so the large glyph and Subrs data can be written from where it lies.
  // The caller must write that data right behind it.
  std::vector<uint8_t> out;
  if (ends.empty()) {
    Put16(out, 0);
    return out;
  }
  unsigned long total = ends.back();
  // The largest offset is total + 1, since offsets count from 1. A total of 254 gives 255, which
  // still fits one byte; 255 would not. CFF_Index repeats this rule and the two must stay in step.
  int off_size = total < 255 ? 1 : static_cast<long>(total) < two_byte_limit ? 2 : total < 0xFFFFFF ? 3 : 4;
  Put16(out, static_cast<uint32_t>(ends.size()));
  out.push_back(static_cast<uint8_t>(off_size));
  out.reserve(3 + (ends.size() + 1) * off_size);
  PutOffset(out, 1, off_size);
  for (uint32_t e : ends) PutOffset(out, e + 1, off_size);
  return out;
}

// Appends the plain bytes of an enciphered charstring after its lenIV leading bytes.
void AppendPlain(std::vector<uint8_t>& out, const uint8_t* bytes, int n, int len_iv) {
  if (len_iv < 0) {
    out.insert(out.end(), bytes, bytes + n);
    return;
  }
  // A string with nothing behind its leading bytes adds no data, which gives an empty item in the
  // INDEX.
  if (n <= len_iv) return;
  size_t at = out.size();
  out.resize(at + n - len_iv);
  uint16_t r = CS_KEY;
  // The cipher's key depends on the bytes before, so the leading bytes are run through it and
  // their results dropped. With n = 10 and len_iv = 4, six bytes are appended.
  for (int i = 0; i < len_iv; i++) CS_Decipher(bytes[i], r);
  for (int i = len_iv; i < n; i++) out[at + i - len_iv] = CS_Decipher(bytes[i], r);
}

}  // namespace

// Picks the shortest form for the value and returns the number of bytes added. 1000 gives 892
// after subtracting 108, so bytes 3 + 247 = 250 and 124. The length varying with the value is why
// offsets inside a DICT need repeated passes.
int CFF_AddI(std::vector<uint8_t>& out, int32_t v) {
  size_t before = out.size();
  if (v >= -107 && v <= 107) {
    out.push_back(static_cast<uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    out.push_back(static_cast<uint8_t>((v - 108) / 256 + 247));
    out.push_back(static_cast<uint8_t>((v - 108) % 256));
  } else if (v >= -1131 && v <= -108) {
    out.push_back(static_cast<uint8_t>((-v - 108) / 256 + 251));
    out.push_back(static_cast<uint8_t>((-v - 108) % 256));
  } else if (v >= -32768 && v <= 32767) {
    out.push_back(28);
    Put16(out, static_cast<uint32_t>(v) & 0xFFFF);
  } else {
    out.push_back(29);
    PutOffset(out, static_cast<uint32_t>(v), 4);
  }
  return static_cast<int>(out.size() - before);
}

// Packs the decimal text two characters to a byte behind a 30. "-2.5" becomes nibbles E 2 A 5 F
// and one more F, so bytes 30, E2, A5, FF. Values that are not finite are written as 0.
int CFF_AddF(std::vector<uint8_t>& out, double v) {
  size_t before = out.size();
  std::string text = Number_G(std::isfinite(v) ? v : 0.0);
  std::vector<uint8_t> nibbles;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c >= '0' && c <= '9') nibbles.push_back(static_cast<uint8_t>(c - '0'));
    else if (c == '.') nibbles.push_back(0xA);
    else if (c == 'e' || c == 'E') {
      // The nibble C stands for "E-" as a whole, so the minus sign is skipped.
      if (i + 1 < text.size() && text[i + 1] == '-') {
        nibbles.push_back(0xC);
        i++;
      } else {
        nibbles.push_back(0xB);
      }
    } else if (c == '-') nibbles.push_back(0xE);
    else {
      fprintf(stderr, "CFF_AddF: Invalid float '%s'\n", text.c_str());
      nibbles.push_back(0);
    }
  }
  // One F ends the number. A second is added when the count is odd, because the loop below takes
  // nibbles in pairs.
  nibbles.push_back(0xF);
  if (nibbles.size() % 2) nibbles.push_back(0xF);
  out.push_back(30);
  for (size_t i = 0; i < nibbles.size(); i += 2) out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  return static_cast<int>(out.size() - before);
}

// Looks in the standard strings first, then in those already added, and adds the text if both
// fail. Equal texts thus share one id. When the list is full it reports this and returns 0.
int CFFStrings::SID(const std::string& text) {
  // Built on first use. Going downwards lets the lowest id overwrite the others when a text occurs
  // twice. The keys are views, which works because the table's strings are static.
  static const std::unordered_map<std::string_view, int> standard = [] {
    std::unordered_map<std::string_view, int> m;
    for (int i = CFF_STANDARD_STRINGS - 1; i >= 0; i--) m[CFF_StandardString(i)] = i;  // the first wins
    return m;
  }();
  auto s = standard.find(text);
  if (s != standard.end()) return s->second;
  auto a = index.find(text);
  if (a != index.end()) return a->second;
  if (added.size() >= kMaxAddedStrings) {
    PS_message("CFF_SID ERROR: Overflow when come string ", text.c_str());
    return 0;
  }
  added.push_back(text);
  // The first added string gets CFF_STANDARD_STRINGS itself. The id is the position in added, so
  // that list must keep its order when written as the String INDEX.
  int sid = CFF_STANDARD_STRINGS + static_cast<int>(added.size()) - 1;
  index[text] = sid;
  return sid;
}

std::vector<uint8_t> CFF_Index(const std::vector<std::vector<uint8_t>>& items, long two_byte_limit) {
  std::vector<uint8_t> out;
  if (items.empty()) {
    Put16(out, 0);
    return out;
  }
  unsigned long total = 0;
  for (const auto& item : items) total += item.size();
  int off_size = total < 255 ? 1 : static_cast<long>(total) < two_byte_limit ? 2 : total < 0xFFFFFF ? 3 : 4;
  Put16(out, static_cast<uint32_t>(items.size()));
  out.push_back(static_cast<uint8_t>(off_size));
  uint32_t offset = 1;
  PutOffset(out, offset, off_size);
  for (const auto& item : items) {
    offset += static_cast<uint32_t>(item.size());
    PutOffset(out, offset, off_size);
  }
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

std::vector<uint8_t> CFF_Private(const PSDict* priv, bool local_subrs, const CFFWriteOptions* o) {
  std::vector<uint8_t> out;
  bool converter = o && o->converter;
  // ForceBold is found by its position in kPrivateKeys, with ForceBoldThreshold right behind it.
  // Changing the table's order means changing this index.
  const PrivateKey* force_bold = &kPrivateKeys[11];
  for (const PrivateKey& k : kPrivateKeys) {
    if (k.delta) AddPrivateKey(out, priv, k);
  }
  // With the converter set, this pair follows the arrays at once, or is left out when
  // disable_force_bold is set; the loop below skips it in both cases. Otherwise the pair is
  // written in table order.
  if (converter && !o->disable_force_bold) {
    AddPrivateKey(out, priv, force_bold[0]);
    AddPrivateKey(out, priv, force_bold[1]);
  }
  for (const PrivateKey& k : kPrivateKeys) {
    if (k.delta) continue;
    if (converter && (&k == force_bold || &k == force_bold + 1)) continue;
    AddPrivateKey(out, priv, k);
  }
  if (local_subrs) {
    PS_message("CFF has subrs", nullptr);
    // The offset of the Subrs INDEX is the DICT's own size, which includes the offset's bytes.
    size_t base = out.size();
    // Starts from the smallest possible entry, one byte and the operator, and grows until the size
    // written equals the real one. With base 106, 108 needs two bytes and makes 109; 109 also
    // needs two, so it stands. The Subrs INDEX must directly follow this DICT.
    for (long size = static_cast<long>(base) + 2;;) {
      std::vector<uint8_t> tail;
      CFF_AddI(tail, static_cast<int32_t>(size));
      PutOp(tail, 19);
      long full = static_cast<long>(base + tail.size());
      if (full == size) {
        out.insert(out.end(), tail.begin(), tail.end());
        break;
      }
      size = full;
    }
  }
  return out;
}

// Returns 1 once everything is written, 0 without a usable FontName or when a write fails. A
// failed write may leave part of the program in the file.
int CFF_Write(CharStringContext& cx, PSDict* font, PSFile* file, const CFFWriteOptions* o) {
  PSObject name;
  if (!Font_Lookup(font, PS_FontKeys.FontName, &name) || (PS_type(&name) != PS_NAME && PS_type(&name) != PS_STRING)) {
    PS_message("WARNING: Inconsistent font: ", "No FontName");
    return 0;
  }
  std::string font_name = PS_type(&name) == PS_NAME
                              ? std::string(PS_namestring(name.value.u))
                              : std::string(reinterpret_cast<const char*>(name.value.bytes), name.length);
  bool converter = o && o->converter;
  CFFStrings strings;

  // The glyphs: .notdef (an empty one when the font has none), then the marked ones in order.
  const uint32_t notdef = PS_name(".notdef", 0);
  std::vector<uint8_t> glyph_data;  // the charstrings end to end
  std::vector<uint32_t> glyph_ends;
  if (cx.charstrings) {
    size_t total = 1;
    for (int i = 0; i < cx.charstrings->count; i++) total += cx.charstrings->entries[i].value.length;
    glyph_data.reserve(total);
    glyph_ends.reserve(cx.charstrings->count + 1);
  }
  // The charset is in format 0: this format byte, then two bytes for each glyph after .notdef,
  // which is glyph 0 and not listed.
  std::vector<uint8_t> charset = {0};
  if (o && o->glyph_order) o->glyph_order->assign(1, notdef);
  int notdef_entry = cx.charstrings ? PS_known(cx.charstrings, notdef) : -1;
  // .notdef is taken whether marked or not, since glyph 0 must exist.
  if (notdef_entry >= 0 && PS_type(&cx.charstrings->entries[notdef_entry].value) == PS_STRING) {
    const PSObject& s = cx.charstrings->entries[notdef_entry].value;
    AppendPlain(glyph_data, s.value.bytes, s.length, cx.len_iv);
  } else {
    glyph_data.push_back(14);  // endchar
  }
  glyph_ends.push_back(static_cast<uint32_t>(glyph_data.size()));
  for (int i = 0; cx.charstrings && i < cx.charstrings->count; i++) {
    const PSDictEntry& e = cx.charstrings->entries[i];
    if (e.key == notdef || !CS_Marked(&e.value) || PS_type(&e.value) != PS_STRING) continue;
    if (PS_isintkey(e.key)) continue;
    // The charset, glyph_ends and glyph_order grow together here; skipping a glyph has to happen
    // before this point or they fall out of step.
    Put16(charset, static_cast<uint32_t>(strings.SID(PS_namestring(e.key))));
    AppendPlain(glyph_data, e.value.value.bytes, e.value.length, cx.len_iv);
    glyph_ends.push_back(static_cast<uint32_t>(glyph_data.size()));
    if (o && o->glyph_order) o->glyph_order->push_back(e.key);
  }
  std::vector<uint8_t> charstrings_header = IndexHeader(glyph_ends, 64000);

  // Local subroutines: every slot of the font's Subrs, unmarked ones empty.
  std::vector<uint8_t> subr_data, subrs_header;
  bool local_subrs = cx.subr_count >= 1 && cx.subrs;
  if (local_subrs) {
    std::vector<uint32_t> ends;
    for (int i = 0; i < cx.subr_count; i++) {
      const PSObject& s = cx.subrs[i];
      if (CS_Marked(&s) && PS_type(&s) == PS_STRING) AppendPlain(subr_data, s.value.bytes, s.length, cx.len_iv);
      // An unmarked slot repeats the previous end and so becomes an empty item. Dropping it would
      // renumber the later subroutines and break the calls to them.
      ends.push_back(static_cast<uint32_t>(subr_data.size()));
    }
    subrs_header = IndexHeader(ends, 65535);
  }
  std::vector<uint8_t> private_dict = CFF_Private(cx.private_dict, local_subrs, o);

  // The Top DICT's offsets depend on its own size: rebuild until it no longer changes.
  std::vector<uint8_t> header = {1, 0, 4, static_cast<uint8_t>(converter ? 2 : 3)};
  std::vector<uint8_t> name_index = CFF_Index({std::vector<uint8_t>(font_name.begin(), font_name.end())});
  const long charset_size = static_cast<long>(charset.size());
  const long cs_size = static_cast<long>(charstrings_header.size() + glyph_data.size());
  const long p_size = static_cast<long>(private_dict.size());
  // The offsets here are rough guesses to get a first size. The call also registers the DICT's
  // strings, so the String INDEX built in the loop already holds them.
  std::vector<uint8_t> top = TopDict(font, strings, o, 100, charset_size + 100, p_size,
                                     charset_size + cs_size + 100);
  std::vector<uint8_t> string_index;
  long charset_offset = 0;
  for (int round = 0;; round++) {
    std::vector<std::vector<uint8_t>> items;
    for (const std::string& s : strings.added) items.emplace_back(s.begin(), s.end());
    string_index = CFF_Index(items);
    // The final 2 is the empty Global Subr INDEX, written as a bare count of 0.
    charset_offset = static_cast<long>(header.size() + name_index.size()) + IndexSize(top) +
                     static_cast<long>(string_index.size()) + 2;
    std::vector<uint8_t> next = TopDict(font, strings, o, charset_offset, charset_offset + charset_size, p_size,
                                        charset_offset + charset_size + cs_size);
    // The offsets in next were computed from the size of top, so they are right once both sizes
    // agree. An offset growing from 1131 to 1132 takes a third byte and moves all that follows,
    // which calls for another round.
    if (next.size() == top.size() && strings.added.size() == items.size()) {
      top = next;
      break;
    }
    top = next;
    if (round >= 5) {
      PS_message("CFF_Write ERROR: Can't choose well offsets", nullptr);
      break;
    }
  }

  std::vector<uint8_t> program = header;
  program.insert(program.end(), name_index.begin(), name_index.end());
  std::vector<uint8_t> top_index = CFF_Index({top});
  program.insert(program.end(), top_index.begin(), top_index.end());
  program.insert(program.end(), string_index.begin(), string_index.end());
  Put16(program, 0);  // the Global Subr INDEX
  program.insert(program.end(), charset.begin(), charset.end());
  program.insert(program.end(), charstrings_header.begin(), charstrings_header.end());
  // PS_write gives 0 on success. The large blocks are written separately rather than copied into
  // program, and after a failure the chained tests skip the remaining writes.
  bool ok = PS_write(file, program.data(), static_cast<int>(program.size())) == 0;
  ok = ok && PS_write(file, glyph_data.data(), static_cast<int>(glyph_data.size())) == 0;
  ok = ok && PS_write(file, private_dict.data(), static_cast<int>(private_dict.size())) == 0;
  if (local_subrs) {
    PS_message("CFF_Write: ", "Dump Subrs");
    ok = ok && PS_write(file, subrs_header.data(), static_cast<int>(subrs_header.size())) == 0;
    ok = ok && PS_write(file, subr_data.data(), static_cast<int>(subr_data.size())) == 0;
  }
  // These three bytes lie behind all parts the offsets refer to.
  if (!converter) ok = ok && PS_write(file, "END", 3) == 0;
  if (!ok) return 0;
  return 1;
}
