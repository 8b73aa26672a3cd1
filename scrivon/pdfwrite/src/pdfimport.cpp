// The page import: source pages as form XObjects, their resources copied with mapped numbers.
#include "pdfwrite/pdfimport.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/cos.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfreader.h"
#include "pdfwrite/pdfvalue.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pskernel.h"

namespace {

// Nesting of one written value (the reader makes none deeper).
constexpr int kMaxDepth = 600;
// Decoded bytes of one page's joined contents.
constexpr size_t kMaxDecoded = size_t(256) << 20;

PDFImportedForm g_form{};
int g_sessionLevel = -1;  // the save level of PDFImport_Open, -1 none

const PDFReadNames& RN() { return PDFRead_Names; }

bool IsInt(const PSObject& o) { return PS_type(&o) == PS_INTEGER; }
bool IsNum(const PSObject& o) { return PS_type(&o) == PS_INTEGER || PS_type(&o) == PS_REAL; }
bool IsDict(const PSObject& o) { return PS_type(&o) == PS_DICT && o.value.dict; }
bool IsArray(const PSObject& o) { return PS_type(&o) == PS_ARRAY; }
double Num(const PSObject& o) { return PS_type(&o) == PS_INTEGER ? o.value.i : PS_type(&o) == PS_REAL ? o.value.r : 0; }

PSObject* Lookup(PSDict* d, uint32_t key) {
  if (!d || !d->entries) return nullptr;
  int i = PS_known(d, key);
  return i >= 0 ? &d->entries[i].value : nullptr;
}

void Fail(const char* text) { PS_message("ERROR: PDFWrite embedding pdf failed - ", text); }

// The data of a source stream: its /Length bytes at /stream (encrypted for the object being
// written when the document is).  False, with no data, when the length is unusable or the bytes
// cannot be read (warned).
bool ReadStreamData(PSDict* d, std::vector<uint8_t>& data) {
  data.clear();
  PSObject* at = Lookup(d, RN().stream);
  PSObject length{};
  if (!Fetch_Ref(d, RN().Length, &length) || !IsInt(length)) {
    PS_message("WARNING: Missed length in stream dictionary", nullptr);
    return false;
  }
  long n = PDFRead_StreamLength(d);
  if (n < 0) return false;
  long back = PS_fileposition(PDFR.file);
  if (!PS_seek(PDFR.file, at->value.i)) return false;
  data.resize(static_cast<size_t>(n));
  bool ok = PS_read(PDFR.file, data.data(), static_cast<int>(n)) == n;
  PS_seek(PDFR.file, back);
  if (!ok) {
    PS_message("WARNING: ", "A stream's data could not be read");
    data.clear();
    return false;
  }
  std::vector<uint8_t> encrypted;
  if (PDFCrypt_Active() && PDFW.current_obj > 0 && PDFCrypt_Encrypt(PDFW.current_obj, data.data(), data.size(), encrypted))
    data.swap(encrypted);
  return true;
}

// A reference of the source: the number its object has in the output.  An object without one
// is left out: a reference to the source's number would name an unrelated object of the output.
int MappedNumber(const PSObject& v) {
  uint32_t n = v.value.u;
  if (n < PDFR.map.size() && PDFR.map[n]) return static_cast<int>(PDFR.map[n]);
  char text[32];
  snprintf(text, sizeof text, "%u 0 R", n);
  PS_message("ERROR: Can't map imported object: ", text);
  return 0;
}

// A source value: references mapped, only the keywords of values bare, one entry a line, a
// dictionary holding the reader's /stream followed by its data.
PDFValueStyle SourceStyle() {
  PDFValueStyle style;
  style.number = MappedNumber;
  style.keywords_only = true;
  style.entry_lines = true;
  style.stream_key = RN().stream;
  style.length_key = RN().Length;
  style.stream_data = ReadStreamData;
  style.max_depth = kMaxDepth;
  return style;
}

void WriteValue(const PSObject* v, PSFile* s) { PDFWrite_Value(s, *v, SourceStyle()); }

// Writes every source object that has an output number and has not been written yet, in order
// of source number.
void WriteMappedObjects() {
  std::vector<uint32_t> numbers;
  numbers.swap(PDFR.newly_mapped);
  std::sort(numbers.begin(), numbers.end());
  for (uint32_t n : numbers) {
    if (n >= PDFR.map.size() || !PDFR.map[n] || PDFR.map_written[n]) continue;
    PDFR.map_written[n] = 1;
    PSObject v{};
    if (const char* e = Fetch_Object(static_cast<int>(n), PDFR.xref[n].type == 1 ? PDFR.xref[n].generation : 0, &v))
      PS_message("WARNING: Can't load indirect object ", e);
    PDFWrite_BeginObject(static_cast<int>(PDFR.map[n]));
    WriteValue(&v, PDFW.main_stream);
    PDFWrite_EOL(PDFW.main_stream);
    PDFWrite_String(PDFW.main_stream, "endobj");
    PDFWrite_EOL(PDFW.main_stream);
  }
}

// The first value of key met from the page up its /Parent chain (unresolved: a reference counts
// as found).  The walk is bounded: a loop of parents ends it.
PSObject Inherited(PSDict* page, uint32_t key, bool* found) {
  *found = false;
  PSDict* node = page;
  for (int steps = 0; node && steps < 1000; steps++) {
    if (PSObject* v = Lookup(node, key)) {
      *found = true;
      return *v;
    }
    PSObject* parent = Lookup(node, RN().Parent);
    if (!parent) break;
    PSObject p{};
    if (parent->tag == PDF_REF) {
      if (!PDFRead_Resolve(parent, &p)) break;
    } else {
      p = *parent;
    }
    node = IsDict(p) ? p.value.dict : nullptr;
  }
  return PSObject{};
}

// A box value as four numbers.
bool BoxNumbers(const PSObject& value, float box[4]) {
  PSObject b{};
  if (!PDFRead_Resolve(&value, &b) || !IsArray(b) || b.length != 4) return false;
  for (int i = 0; i < 4; i++) {
    PSObject e{};
    if (!PDFRead_Resolve(&b.value.elements[i], &e) || !IsNum(e)) return false;
    box[i] = static_cast<float>(Num(e));
  }
  return true;
}

PSObject RealArray(const float* values, int n) {
  PSObject a{};
  if (PS_newarray(&a, n)) return PSObject{};
  for (int i = 0; i < n; i++) a.value.elements[i] = PS_makereal(values[i]);
  return a;
}

int PutName(CosObject* o, uint32_t key, uint32_t name) {
  PSObject v = PS_makename(name, 0);
  return Cos_Put(o, key, &v);
}

// The form's dictionary, data and end: the object is written now.
void WriteForm(CosObject* form) {
  PSFile* s = PDFW.main_stream;
  PDFWrite_BeginObject(static_cast<int>(form->number));
  // A single content stream keeps its own data (with /stream and /Length among the entries);
  // joined parts are the cos stream's chunks.
  const PSObject* at = form->Find(RN().stream);
  std::vector<uint8_t> data;
  bool own = at && IsInt(*at);
  if (own) {
    // The source stream's length and position, as the form's copy of its dictionary holds them.
    PSDict* d = PS_dict(2);
    if (d) {
      PSObject v = *at;
      PS_def(d, RN().stream, &v);
      if (const PSObject* l = form->Find(RN().Length)) {
        v = *l;
        PS_def(d, RN().Length, &v);
      }
      ReadStreamData(d, data);
    }
  } else {
    for (const std::string& c : form->chunks) data.insert(data.end(), c.begin(), c.end());
    // The joined parts were decoded: compressed again, the copy stays as small as its source.
    if (PDFWrite_Params.PDF_Compression && !data.empty() && !form->Find(RN().Filter)) {
      const int level = PDFWrite_Params.PDF_Compression >= 1 && PDFWrite_Params.PDF_Compression <= 9
                            ? PDFWrite_Params.PDF_Compression
                            : 9;
      uLongf n = compressBound(static_cast<uLong>(data.size()));
      std::vector<uint8_t> packed(n);
      if (compress2(packed.data(), &n, data.data(), static_cast<uLong>(data.size()), level) == Z_OK) {
        packed.resize(n);
        data.swap(packed);
        PutName(form, RN().Filter, PS_name("FlateDecode", 0));
      }
    }
    std::vector<uint8_t> encrypted;
    if (PDFCrypt_Active() && PDFCrypt_Encrypt(static_cast<int>(form->number), data.data(), data.size(), encrypted))
      data.swap(encrypted);
  }
  PDFWrite_StreamValue(s, form->entries.data(), form->entries.size(), data.data(), data.size(), SourceStyle());
  PDFWrite_EOL(s);
  PDFWrite_String(s, "endobj");
  PDFWrite_EOL(s);
  form->written = true;
}

}  // namespace

void Write_Imported_Value(const PSObject* value, PSFile* stream) { WriteValue(value, stream); }

int Append_Decoded_Stream(CosObject* stream, PSDict* source) {
  PSObject* at = Lookup(source, RN().stream);
  if (!at) {
    PS_message("WARNING: page contents isn't stream object", nullptr);
    return 0;
  }
  if (!Lookup(source, RN().Length)) {
    PS_message("WARNING: no streamlength", nullptr);
    return 0;
  }
  // Open_PDF_Stream fetches a referenced length, bounds it by the file and passes /DecodeParms.
  std::vector<int> filters;
  PSFile* in = Open_PDF_Stream(source, filters);
  if (!in) return 0;
  size_t total = stream->StreamLength();
  char piece[4096];
  int result = 1;
  bool last_space = true;
  for (int got; (got = PS_read(in, piece, sizeof piece)) > 0;) {
    if (total + static_cast<size_t>(got) > kMaxDecoded) {
      PS_message("WARNING: ", "The page's decoded contents are too large: the rest is dropped");
      result = 0;
      break;
    }
    if (int e = Cos_AppendBytes(stream, piece, static_cast<size_t>(got))) {
      result = e;
      break;
    }
    total += static_cast<size_t>(got);
    last_space = strchr(" \t\r\n\f", piece[got - 1]) != nullptr || piece[got - 1] == 0;
  }
  PDFRead_CloseFilters(filters);
  // The parts are separate streams: keep the last token of one from running into the next.
  if (result == 1 && !last_space) result = Cos_AppendBytes(stream, "\n", 1) ? 0 : 1;
  return result;
}

uint32_t Import_Page(int page, uint32_t name) {
  Cos_InternAtoms();
  g_form = PDFImportedForm{};
  g_form.matrix[0] = g_form.matrix[3] = 1;
  if (page < 0 || static_cast<size_t>(page) >= PDFR.page_list.size()) return 0;
  PSObject pv{};
  if (!PDFRead_Resolve(&PDFR.page_list[static_cast<size_t>(page)], &pv)) {
    PS_message("WARNING: Can't load indirect object ", nullptr);
    return 0;
  }
  if (!IsDict(pv)) {
    PS_message("WARNING: Wrong type of page object", nullptr);
    return 0;
  }
  PSDict* d = pv.value.dict;
  bool has_media = false, has_crop = false, has_rotate = false, has_resources = false;
  PSObject media = Inherited(d, RN().MediaBox, &has_media);
  PSObject crop = Inherited(d, RN().CropBox, &has_crop);
  PSObject rotate = Inherited(d, RN().Rotate, &has_rotate);
  PSObject resources = Inherited(d, RN().Resources, &has_resources);
  if (!has_resources) PS_message("WARNING: Page has no resources dictionary", nullptr);
  PSObject box = has_crop ? crop : media;
  bool has_box = has_crop || has_media;
  if (!has_box) PS_message("WARNING: Page has no Bounding Box", nullptr);
  for (uint32_t key : {RN().TrimBox, RN().BleedBox, RN().ArtBox})
    if (PSObject* b = Lookup(d, key)) box = *b, has_box = true;
  PSObject contents{};
  if (!Fetch_Ref(d, RN().Contents, &contents)) return 1;
  // A stream or an array (of streams, each checked below) is contents; anything else, such as
  // a damaged or hostile file's page that names itself, draws nothing.
  if (!(IsDict(contents) && Lookup(contents.value.dict, RN().stream)) && !IsArray(contents)) {
    if (PS_type(&contents) != PS_NULL)
      PS_message("WARNING: The page's /Contents is no stream nor array of streams: the page has no contents", nullptr);
    contents = PSObject{};
  }
  // Every object the form's dictionary will name gets its number first.
  if (has_resources) Preload_Objects(&resources);
  if (IsDict(contents))
    for (int i = 0; i < contents.value.dict->count; i++)
      if (contents.value.dict->entries[i].key != RN().stream && contents.value.dict->entries[i].key != RN().Length)
        Preload_Objects(&contents.value.dict->entries[i].value);
  WriteMappedObjects();

  CosObject* form = Cos_New(Cos_Atom.stream);
  if (!form) return 0;
  PutName(form, Cos_Atom.Type, Cos_Atom.XObject);
  PutName(form, Cos_Atom.Subtype, Cos_Atom.Form);
  float numbers[4] = {0, 0, 0, 0};
  bool four_numbers = has_box && BoxNumbers(box, numbers);
  if (four_numbers) {
    PSObject b = RealArray(numbers, 4);
    Cos_Put(form, Cos_Atom.BBox, &b);
    g_form.has_box = true;
    memcpy(g_form.box, numbers, sizeof numbers);
  } else {
    PS_message("WARNING: Invalid type of page BBox", nullptr);
  }
  if (has_rotate) {
    PSObject r{};
    PDFRead_Resolve(&rotate, &r);
    long degrees = IsInt(r) ? r.value.i : PS_type(&r) == PS_REAL && std::isfinite(r.value.r) ? static_cast<long>(r.value.r) : 0;
    if (degrees % 90 != 0) {
      PS_message("WARNING: ", "The page's /Rotate is no multiple of 90: the form gets no /Matrix");
    } else if (!four_numbers) {
      PS_message("WARNING: ", "The page's box is not four numbers: the form gets no /Matrix");
    } else {
      float w = numbers[2] - numbers[0], h = numbers[3] - numbers[1];
      long q = ((degrees % 360) + 360) % 360;
      float m[6] = {1, 0, 0, 1, 0, 0};
      if (q == 90) m[0] = 0, m[1] = -1, m[2] = 1, m[3] = 0, m[4] = 0, m[5] = w;
      if (q == 180) m[0] = -1, m[1] = 0, m[2] = 0, m[3] = -1, m[4] = w, m[5] = h;
      if (q == 270) m[0] = 0, m[1] = 1, m[2] = -1, m[3] = 0, m[4] = h, m[5] = 0;
      PSObject mv = RealArray(m, 6);
      Cos_Put(form, PS_name("Matrix", 0), &mv);
      memcpy(g_form.matrix, m, sizeof m);
    }
  }
  if (has_resources) Cos_Put(form, Cos_Atom.Resources, &resources);
  if (IsDict(contents)) {
    PSObject length{};
    Fetch_Ref(contents.value.dict, RN().Length, &length);
    for (int i = 0; i < contents.value.dict->count; i++) {
      PSDictEntry e = contents.value.dict->entries[i];
      Cos_Put(form, e.key, &e.value);
    }
  } else if (IsArray(contents)) {
    for (int i = 0; i < contents.length; i++) {
      PSObject part{};
      if (!Fetch_ArrayElement(&contents, i, &part)) {
        PS_message("WARNING: Can't retrieve page contents chunk", nullptr);
        continue;
      }
      if (!IsDict(part)) {
        PS_message("WARNING: Wrong type of page contents chunk", nullptr);
        continue;
      }
      Append_Decoded_Stream(form, part.value.dict);
    }
  }
  if (name) Cos_Name(name, form);
  WriteForm(form);
  g_form.object = static_cast<int>(form->number);
  return name ? name : 1u << 31;
}

int Import_PDF(uint32_t name, const char* path, int page) {
  int level = PS_save();
  if (level < 0) return 2;
  int result = 0;
  if (const char* e = PDFRead_Open(path)) {
    Fail(e);
    result = 2;
  } else {
    PSObject p{};
    PDFRead_GetPage(&p, page);
    if (PDFRead_Encrypted()) {
      Fail("Import of Encrypted PDF is impossible");
      result = 1;
    } else {
      std::fill(PDFR.map.begin(), PDFR.map.end(), 0);
      std::fill(PDFR.map_written.begin(), PDFR.map_written.end(), 0);
      PDFR.newly_mapped.clear();
      Import_Page(page, name);
    }
  }
  PDFRead_Close();
  PS_restore(level, 1);
  return result;
}

int PDFImport_Open(const char* path) {
  PDFImport_Close();
  g_sessionLevel = PS_save();
  if (g_sessionLevel < 0) return 2;
  if (const char* e = PDFRead_Open(path)) {
    Fail(e);
    PDFImport_Close();
    return 2;
  }
  if (PDFRead_Encrypted()) {
    Fail("Import of Encrypted PDF is impossible");
    PDFImport_Close();
    return 1;
  }
  return 0;
}

int PDFImport_PageCount(void) { return static_cast<int>(PDFR.page_list.size()); }

const PDFImportedForm& PDFImport_LastForm(void) { return g_form; }

void PDFImport_Close(void) {
  PDFRead_Close();
  if (g_sessionLevel >= 0) PS_restore(g_sessionLevel, 1);
  g_sessionLevel = -1;
}
