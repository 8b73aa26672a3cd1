// PDF objects and content streams as PostScript text.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "fonts/number_text.h"
#include "names.h"
#include "vectrix/vectrix.h"

VectrixNames VN;

namespace {

// The operators of PDF content streams: the only executable names a copied stream keeps.
const char* const kOperators[] = {
    "q",  "Q",  "cm", "w",   "J",  "j",  "M",  "d",  "ri", "i",  "gs", "m",   "l",   "c",  "v",
    "y",  "h",  "re", "S",   "s",  "f",  "F",  "f*", "B",  "B*", "b",  "b*",  "n",   "W",  "W*",
    "BT", "ET", "Tc", "Tw",  "Tz", "TL", "Tf", "Tr", "Ts", "Td", "TD", "Tm",  "T*",  "Tj", "TJ",
    "'",  "\"", "d0", "d1",  "CS", "cs", "SC", "SCN", "sc", "scn", "G", "g",   "RG",  "rg", "K",
    "k",  "sh", "Do", "MP",  "DP", "BMC", "BDC", "EMC", "BX", "EX", "BI", "ID", "EI"};
static_assert(sizeof kOperators / sizeof kOperators[0] == 73, "the PDF operators");

std::unordered_set<uint32_t> g_operators;  // the operators and [ ] << >> true false null

constexpr int kMaxDepth = 32;
constexpr long kInlineStreamLimit = 65536;  // stream data below this is a hex string operand
int g_depth = 0;
std::vector<const void*> g_active;  // arrays and dictionaries being written

bool Enter(const void* body) {
  if (g_depth >= kMaxDepth) {
    PS_message("WARNING: ", "Values nest too deep: the rest is written as null");
    return false;
  }
  if (body && std::find(g_active.begin(), g_active.end(), body) != g_active.end()) {
    PS_message("WARNING: ", "A value holds itself: written as null");
    return false;
  }
  g_depth++;
  g_active.push_back(body);
  return true;
}

void Leave() {
  g_depth--;
  g_active.pop_back();
}

void WriteHexString(const uint8_t* bytes, size_t n) {
  Vectrix_Write("<");
  int column = 0;
  V_WriteHex(bytes, n, 36, &column);
  Vectrix_Write("> ");
}

void WriteNumber(const PSObject& v) {
  if (PS_type(&v) == PS_INTEGER)
    Vectrix_Printf("%d", v.value.i);
  else
    Vectrix_Write(Number_G(v.value.r).c_str());
}

void WriteArray(const PSObject& a, uint32_t context) {
  // A colour space [/ICCBased stream] becomes the device space of its component count.
  if (context == VN.ColorSpace && a.length == 2 && V_IsName(a.value.elements[0]) &&
      a.value.elements[0].value.u == VN.ICCBased) {
    PSObject array = a, icc{};
    if (Fetch_ArrayElement(&array, 1, &icc) && V_IsDict(icc)) {
      PSObject n = V_Get(icc.value.dict, VN.N);
      if (V_IsInt(n) && (n.value.i == 1 || n.value.i == 3 || n.value.i == 4)) {
        Vectrix_Write(n.value.i == 1 ? "[/DeviceGray]" : n.value.i == 3 ? "[/DeviceRGB]" : "[/DeviceCMYK]");
        return;
      }
      PS_message(V_IsInt(n) ? "WARNING: Invalid components of ICCBased Color Space"
                            : "WARNING: Invalid format of ICCBased Color Space",
                 nullptr);
    } else {
      PS_message("WARNING: Invalid format of ICCBased Color Space", nullptr);
    }
  }
  Vectrix_Write("[");
  PSObject array = a;
  for (int i = 0; i < a.length; i++) {
    if (i) Vectrix_Write(" ");
    PSObject e{};
    if (!Fetch_ArrayElement(&array, i, &e)) e = PSObject{};
    Write_PS_Value(&e, context);
  }
  Vectrix_Write("]");
}

void WriteStreamHexText(long position, long length) {
  V_FileMark mark;
  PS_seek(PDFR.file, position);
  std::vector<uint8_t> chunk(4096);
  int column = 0;
  for (long done = 0; done < length && !Vectrix_OutputFailed();) {
    int n = PS_read(PDFR.file, chunk.data(), static_cast<int>(std::min<long>(length - done, 4096)));
    if (n <= 0) break;
    V_WriteHex(chunk.data(), static_cast<size_t>(n), 36, &column);
    done += n;
  }
  Vectrix_Write(column ? "\n>" : ">");
}

void WriteDict(PSDict* d, uint32_t context) {
  const bool xobject = context == VN.XObject;
  PSObject* at = V_Lookup(d, PDFRead_Names.stream);
  const bool stream = !xobject && at && V_IsInt(*at);
  long length = -1;
  long position = stream ? at->value.i : 0;
  std::vector<uint8_t> data;
  if (stream) {
    length = PDFRead_StreamLength(d);
    if (length < 0) {
      PS_message("WARNING: Missed length in stream dictionary", nullptr);
    } else if (length < kInlineStreamLimit) {
      data.resize(static_cast<size_t>(length));
      if (!V_ReadRaw(position, data.size(), data.data())) data.clear();
    }
  }
  Vectrix_Printf("%d dict begin\n", d->count);
  for (int i = 0; i < d->count; i++) {
    uint32_t key = d->entries[i].key;
    Vectrix_WriteName(key, true);
    Vectrix_Write(" ");
    if (stream && key == PDFRead_Names.stream && length >= 0 && length < kInlineStreamLimit) {
      WriteHexString(data.data(), data.size());
    } else {
      PSObject v{};
      if (!Fetch_Ref(d, key, &v)) v = PSObject{};
      uint32_t child = context;
      if (context == VN.XObject) child = key;
      if (context == PDFRead_Names.Resources) child = key;
      if (context != VN.XObject && context != PDFRead_Names.Resources && key == PDFRead_Names.Resources)
        child = PDFRead_Names.Resources;
      if (context == PDFRead_Names.Resources && key == VN.Font && V_IsDict(v)) {
        if (Enter(v.value.dict)) {
          Write_Font_Resource(v.value.dict);
          Leave();
        } else {
          Vectrix_Write("null");
        }
      } else {
        Write_PS_Value(&v, child);
      }
    }
    Vectrix_Write(" def\n");
  }
  Vectrix_Write("currentdict end");
  if (stream && length >= kInlineStreamLimit) {
    Vectrix_Write("\n/PDF /ProcSet findresource begin\nstream\n");
    WriteStreamHexText(position, length);
    Vectrix_Write("\nendstream\nend\n");
  }
}

}  // namespace

PSObject* V_Lookup(PSDict* d, uint32_t key) {
  int i = d ? PS_known(d, key) : -1;
  return i >= 0 ? &d->entries[i].value : nullptr;
}

PSObject V_Get(PSDict* d, uint32_t key) {
  PSObject v{};
  if (!d || !V_Lookup(d, key) || !Fetch_Ref(d, key, &v)) return PSObject{};
  return v;
}

V_FileMark::V_FileMark() : position_(PDFR.file ? PDFR.file->count - (PDFR.file->limit - PDFR.file->cur) : 0) {}
V_FileMark::~V_FileMark() {
  if (PDFR.file) PS_seek(PDFR.file, position_);
}

void V_WriteHex(const uint8_t* bytes, size_t n, int per_line, int* column) {
  // Both digits of a byte at once: images of many megabytes go through here.
  static const auto kPairs = [] {
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; b++) {
      pairs[static_cast<size_t>(2 * b)] = "0123456789ABCDEF"[b >> 4];
      pairs[static_cast<size_t>(2 * b + 1)] = "0123456789ABCDEF"[b & 15];
    }
    return pairs;
  }();
  constexpr size_t kChunk = 1 << 16;
  std::string out(std::min(n, kChunk) * 3 + 2, '\0');
  for (size_t start = 0; start < n; start += kChunk) {
    char* o = out.data();
    for (size_t i = start, end = std::min(n, start + kChunk); i < end; i++) {
      memcpy(o, &kPairs[static_cast<size_t>(bytes[i]) * 2], 2);
      o += 2;
      if (++*column == per_line) {
        *o++ = '\n';
        *column = 0;
      }
    }
    Vectrix_WriteBytes(out.data(), static_cast<size_t>(o - out.data()));
  }
}

bool V_ReadRaw(long position, size_t n, uint8_t* out) {
  V_FileMark mark;
  if (!PDFR.file || !PS_seek(PDFR.file, position)) return false;
  size_t done = 0;
  while (done < n) {
    int got = PS_read(PDFR.file, out + done, static_cast<int>(std::min<size_t>(n - done, 1 << 20)));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void Vectrix_InitNames(void) {
  auto n = [](const char* text) { return PS_name(text, 0); };
  VN = VectrixNames{n("ColorSpace"), n("XObject"), n("Font"), n("ICCBased"), n("N"), n("Do"), n("BI"),
                    n("ID"), n("EI"), n("Image"), n("Form"), n("Subtype"), n("F"), n("Filter"), n("W"),
                    n("Width"), n("H"), n("Height"), n("BPC"), n("BitsPerComponent"), n("CS"), n("IM"),
                    n("ImageMask"), n("DP"), n("DecodeParms"), n("AHx"), n("ASCIIHexDecode"), n("A85"),
                    n("ASCII85Decode"), n("Fl"), n("FlateDecode"), n("JPXDecode"), n("G"), n("DeviceGray"),
                    n("I"), n("Indexed"), n("RGB"), n("DeviceRGB"), n("CMYK"), n("DeviceCMYK"),
                    n("ExtGState"), n("Shading"), n("Pattern"), n("BaseFont"), n("FontDescriptor"),
                    n("FontFile"), n("FontFile2"), n("FontFile3"), n("Length1"), n("Length2"),
                    n("Length3"), n("Type0"), n("Type3"), n("Encoding"), n("BaseEncoding"),
                    n("Differences"), n("DescendantFonts"), n("ToUnicode"), n("Name"), n("endstream"),
                    n("["), n("]"), n("<<"), n(">>"), n("true"), n("false"), n("null")};
  g_operators.clear();
  for (const char* op : kOperators) g_operators.insert(n(op));
  for (uint32_t id : {VN.open_array, VN.close_array, VN.open_dict, VN.close_dict, VN.true_, VN.false_, VN.null_})
    g_operators.insert(id);
}

bool V_IsOperator(uint32_t id) { return g_operators.count(id) != 0; }

void Write_PS_Value(const PSObject* value, uint32_t context) {
  PSObject v = *value;
  if (v.tag == PDF_REF && !PDFRead_Resolve(value, &v)) v = PSObject{};
  switch (PS_type(&v)) {
    case PS_BOOLEAN:
      Vectrix_Write(v.value.i ? "true" : "false");
      break;
    case PS_INTEGER:
    case PS_REAL:
      WriteNumber(v);
      break;
    case PS_NAME:
      // Only true, false and null keep their executable form; every other name is data.
      if ((v.tag & PS_EXEC) && (v.value.u == VN.true_ || v.value.u == VN.false_ || v.value.u == VN.null_))
        Vectrix_Write(PS_namestring(v.value.u));
      else
        Vectrix_WriteName(v.value.u, true);
      break;
    case PS_STRING:
      WriteHexString(v.value.bytes, v.length);
      break;
    case PS_ARRAY:
    case PS_PACKEDARRAY:
      if (!Enter(v.length ? static_cast<const void*>(v.value.elements) : nullptr)) {
        Vectrix_Write("null");
        break;
      }
      WriteArray(v, context);
      Leave();
      break;
    case PS_DICT:
      if (!v.value.dict || !Enter(v.value.dict)) {
        Vectrix_Write("null");
        break;
      }
      WriteDict(v.value.dict, context);
      Leave();
      break;
    case PS_EXTENDED:
      break;
    case PS_NULL:
    case PS_MARK:
      Vectrix_Write("null");
      break;
    default:
      Vectrix_Printf("(-%x-)", PS_type(&v));
      break;
  }
}
