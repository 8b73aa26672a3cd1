// Shading objects: ShadingType 1 to 7 as PDF objects (PostScript: /Sh<index> definitions), one
// per distinct shading of the document.  Mesh data given as an array is packed first, so equal
// arrays give equal data; data read from a file is read whole and compared like a string.  A
// mesh stream is compressed when the writer compresses, then encrypted when the document is,
// and its length is an object of its own after the stream.
#include <cstring>
#include <memory>

#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfshading.h"
#include "pdfwrite/pdfwriter.h"
#include "pscodecs/flate.h"
#include "shading_internal.h"
#include "pskernel/psmessage.h"

namespace {

enum { MESH_FILE_LIMIT = 64 << 20 };  // bytes a mesh file may hold

struct StoredShading {
  PDFShadingEntry entry{};
  int type = 0, ncomp = 0, nfunctions = 0;
  int space = 0;  // the object of a Separation or DeviceN space, 0 for a device space
  int functions[4] = {};
  bool has_bbox = false;
  float bbox[4] = {};
  float domain[4] = {}, matrix[6] = {}, coords[6] = {};
  int extend[2] = {};
  int rows = 0;  // VerticesPerRow
  bool mesh = false;
  PDFMeshData data;
};

std::vector<std::unique_ptr<StoredShading>> g_shadings;  // oldest first
bool g_failed = false;

bool Same(const float* a, const float* b, int n) {
  for (int i = 0; i < n; i++)
    if (!(a[i] == b[i])) return false;
  return true;
}

int ColourValues(const StoredShading& s) { return s.nfunctions ? 1 : s.ncomp; }

bool Equal(const StoredShading& a, const StoredShading& b) {
  if (a.type != b.type || a.ncomp != b.ncomp || a.nfunctions != b.nfunctions || a.space != b.space) return false;
  if (!std::equal(a.functions, a.functions + a.nfunctions, b.functions)) return false;
  // The box clips what is painted: shadings under different boxes are different objects.
  if (a.has_bbox != b.has_bbox || (a.has_bbox && !Same(a.bbox, b.bbox, 4))) return false;
  switch (a.type) {
    case 1:
      return Same(a.domain, b.domain, 4) && Same(a.matrix, b.matrix, 6);
    case 2:
    case 3:
      return Same(a.coords, b.coords, 2 * a.type) && Same(a.domain, b.domain, 2) && a.extend[0] == b.extend[0] &&
             a.extend[1] == b.extend[1];
    default:
      if (a.type == 5 && a.rows != b.rows) return false;
      return a.data.bits_coordinate == b.data.bits_coordinate && a.data.bits_component == b.data.bits_component &&
             (a.type == 5 || a.data.bits_flag == b.data.bits_flag) &&
             Same(a.data.decode, b.data.decode, 4 + 2 * ColourValues(a)) && a.data.bytes == b.data.bytes;
  }
}

void Real(std::string& t, double v) {
  char number[48];
  PDFWrite_FormatReal(number, v);
  t += number;
}

void Reals(std::string& t, const float* v, int n) {
  t += "[";
  for (int i = 0; i < n; i++) {
    if (i) t += " ";
    Real(t, v[i]);
  }
  t += "]";
}

// The entries up to the mesh data, shared by PDF and PostScript.
void Entries(std::string& t, const StoredShading& s, bool ps) {
  static const char* const spaces[5] = {nullptr, "/DeviceGray", nullptr, "/DeviceRGB", "/DeviceCMYK"};
  t += "<<\n/ShadingType " + std::to_string(s.type);
  t += "\n/ColorSpace ";
  t += s.space ? std::to_string(s.space) + " 0 R" : spaces[s.ncomp];
  if (s.has_bbox) t += "\n/BBox ", Reals(t, s.bbox, 4);
  if (s.nfunctions > 0) {
    t += "\n/Function ";
    if (s.nfunctions > 1) t += "[";
    for (int i = 0; i < s.nfunctions; i++) {
      if (i) t += " ";
      t += ps ? "Func" + std::to_string(s.functions[i]) : std::to_string(s.functions[i]) + " 0 R";
    }
    if (s.nfunctions > 1) t += "]";
  }
  if (s.type == 1) {
    static const float unit[4] = {0, 1, 0, 1}, identity[6] = {1, 0, 0, 1, 0, 0};
    if (!Same(s.domain, unit, 4)) t += "\n/Domain ", Reals(t, s.domain, 4);
    if (!Same(s.matrix, identity, 6)) t += "\n/Matrix ", Reals(t, s.matrix, 6);
  } else if (s.type == 2 || s.type == 3) {
    t += "\n/Coords ", Reals(t, s.coords, 2 * s.type);
    if (!(s.domain[0] == 0 && s.domain[1] == 1)) t += "\n/Domain ", Reals(t, s.domain, 2);
    if (s.extend[0] || s.extend[1]) {
      t += "\n/Extend [";
      t += s.extend[0] ? "true" : "false";
      t += s.extend[1] ? " true]" : " false]";
    }
  } else {
    if (s.type == 5) t += "\n/VerticesPerRow " + std::to_string(s.rows);
    t += "\n/BitsPerCoordinate " + std::to_string(s.data.bits_coordinate);
    t += "\n/BitsPerComponent " + std::to_string(s.data.bits_component);
    if (s.type != 5) t += "\n/BitsPerFlag " + std::to_string(s.data.bits_flag);
    t += "\n/Decode ", Reals(t, s.data.decode, 4 + 2 * ColourValues(s));
  }
}

// Deflates data at the writer's level; false when zlib failed.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  PSC_FlateEncode codec;
  if (PSC_FlateEncode_Init(&codec, PSC_FLATE_ZLIB, PDFWrite_Params.PDF_Compression) != 0) {
    PSCodec_Release(&codec.head);
    return false;
  }
  static const uint8_t none = 0;
  PSCodecIO io{in.empty() ? &none : in.data(), in.size(), 0, nullptr, 0, 0, 1};
  out.clear();
  int status = PSC_OK;
  do {
    out.resize(out.size() + in.size() / 2 + 1024);
    io.out = out.data();
    io.outLen = out.size();
    status = PSCodec_Process(&codec.head, &io);
  } while (status == PSC_OK);
  out.resize(io.outUsed);
  PSCodec_Release(&codec.head);
  if (status == PSC_END && out.empty()) {
    // An encoder never given a byte writes nothing: the empty stream is two bytes of header
    // and an empty final block.
    static const uint8_t empty[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    out.assign(empty, empty + sizeof empty);
  }
  return status == PSC_END;
}

bool WritePDF(const StoredShading& s) {
  PSFile* m = PDFW.main_stream;
  std::string t;
  PDFWrite_BeginObject(s.entry.object);
  Entries(t, s, false);
  if (!s.mesh) {
    t += "\n>>\nendobj\n";
    PDFWrite_String(m, t.c_str());
    return !PDFWrite_StreamFailed(m);
  }
  std::vector<uint8_t> packed, stored;
  const std::vector<uint8_t>* data = &s.data.bytes;
  if (PDFWrite_Params.PDF_Compression) {
    if (!Deflate(s.data.bytes, packed)) return PDFWrite_Error("a mesh could not be compressed (FlateEncode).") != 0;
    data = &packed;
    t += "\n/Filter /FlateDecode";
  }
  if (PDFCrypt_Active()) {
    if (!PDFCrypt_Encrypt(s.entry.object, data->data(), data->size(), stored)) return false;
    data = &stored;
  }
  int length_obj = PDFWrite_NewObject();
  t += "\n/Length " + std::to_string(length_obj) + " 0 R\n>>\nstream\n";
  PDFWrite_String(m, t.c_str());
  PDFWrite_Bytes(m, data->data(), data->size());
  PDFWrite_LF(m);
  PDFWrite_String(m, "endstream\nendobj\n");
  PDFWrite_BeginObject(length_obj);
  PDFWrite_Int(m, static_cast<int64_t>(data->size()));
  PDFWrite_String(m, "\nendobj\n");
  return !PDFWrite_StreamFailed(m);
}

bool WritePS(const StoredShading& s) {
  PSFile* m = PDFW.main_stream;
  std::string t = "/Sh" + std::to_string(s.entry.index) + " ";
  Entries(t, s, true);
  if (!s.mesh) {
    t += "\n>>\ndef\n";
    PDFWrite_String(m, t.c_str());
  } else {
    t += "\n/DataSource <";
    PDFWrite_String(m, t.c_str());
    Shading_HexLines(m, s.data.bytes.data(), s.data.bytes.size(), 36);
    PDFWrite_String(m, ">\n>> def\n");
  }
  return !PDFWrite_StreamFailed(m);
}

// The mesh data of a string or file source as it is; false when a file holds too much.
bool ReadMesh(const ShadingDesc* d, StoredShading* s) {
  const PSObject& src = d->DataSource;
  s->data.bits_coordinate = d->BitsPerCoordinate;
  s->data.bits_component = d->BitsPerComponent;
  s->data.bits_flag = d->BitsPerFlag;
  memcpy(s->data.decode, d->Decode, sizeof s->data.decode);
  if (PS_type(&src) == PS_STRING) {
    if (src.value.bytes) s->data.bytes.assign(src.value.bytes, src.value.bytes + src.length);
    return true;
  }
  PSFile* file = PS_type(&src) == PS_FILE ? PS_objfile(&src) : nullptr;
  if (!file) return false;
  uint8_t buffer[4096];
  for (int n; (n = PS_read(file, buffer, sizeof buffer)) > 0;) {
    s->data.bytes.insert(s->data.bytes.end(), buffer, buffer + n);
    if (s->data.bytes.size() > MESH_FILE_LIMIT) return false;
  }
  return true;
}

}  // namespace

void Shading_HexLines(PSFile* stream, const uint8_t* bytes, size_t n, size_t per_line) {
  static const char digits[] = "0123456789ABCDEF";
  std::string line;
  for (size_t i = 0; i < n; i += per_line) {
    if (i) PDFWrite_EOL(stream);
    line.clear();
    for (size_t k = i; k < n && k < i + per_line; k++) {
      line += digits[bytes[k] >> 4];
      line += digits[bytes[k] & 15];
    }
    PDFWrite_Bytes(stream, line.data(), line.size());
  }
}

void Shading_Failed(void) { g_failed = true; }

const PDFShadingEntry* PDFWrite_RegisterShading(const ShadingDesc* d) {
  // Only the Device spaces, and in PDF Separation and DeviceN spaces of up to four colorants, are
  // written as what they are; a Separation tint written as a gray level, or a CIE colour as
  // device values, would paint wrong colours.
  const uint32_t family = d->ColorSpace.Family[0];
  const int ncomp = Shading_Components(d);
  bool device = (family == CS_DEVICEGRAY && ncomp == 1) || (family == CS_DEVICERGB && ncomp == 3) ||
                (family == CS_DEVICECMYK && ncomp == 4);
  if (d->ShadingType < 1 || d->ShadingType > 7 || d->FunctionCount < 0 || d->FunctionCount > 4) return nullptr;
  int space = 0;
  if (!device && (family == CS_SEPARATION || family == CS_DEVICEN) && ncomp >= 1 && ncomp <= 4 &&
      ncomp == d->ColorSpace.NComp[0])
    space = PDFWrite_NamedSpace(&d->ColorSpace);
  if (!device && !space) return nullptr;
  auto s = std::make_unique<StoredShading>();
  s->type = d->ShadingType, s->ncomp = ncomp, s->nfunctions = d->FunctionCount, s->space = space;
  for (int i = 0; i < s->nfunctions; i++)
    if (!(s->functions[i] = PDFWrite_RegisterFunction(&d->Functions[i]))) {
      g_failed = true;
      return nullptr;
    }
  s->has_bbox = d->HasBBox != 0;
  if (s->has_bbox) memcpy(s->bbox, d->BBox, sizeof s->bbox);
  memcpy(s->domain, d->Domain, sizeof s->domain);
  memcpy(s->matrix, d->Matrix, sizeof s->matrix);
  memcpy(s->coords, d->Coords, sizeof s->coords);
  s->extend[0] = d->Extend[0] != 0, s->extend[1] = d->Extend[1] != 0;
  if (s->type >= 4) {
    s->mesh = true;
    s->rows = d->VerticesPerRow;
    if (PS_type(&d->DataSource) == PS_ARRAY) {
      PDFWrite_PackMeshArray(d, &s->data);
    } else if (!ReadMesh(d, s.get())) {
      PDFWrite_Error("the data of a mesh shading could not be read.");
      g_failed = true;
      return nullptr;
    }
  }
  for (auto it = g_shadings.rbegin(); it != g_shadings.rend(); ++it)
    if (Equal(**it, *s)) return &(*it)->entry;
  s->entry.object = PDFWrite_NewObject();
  s->entry.index = PDFW.shading_counter++;
  g_shadings.push_back(std::move(s));
  const StoredShading& w = *g_shadings.back();
  if (!(PDFW.kind == PDF_KIND_PS ? WritePS(w) : WritePDF(w))) {
    g_failed = true;
    return nullptr;
  }
  return &w.entry;
}

int PDFShadings_Status(void) { return g_failed ? 0 : 1; }

int PDFShadings_Count(void) { return static_cast<int>(g_shadings.size()); }

void PDFShadings_StartDoc(void) {
  g_shadings.clear();
  g_failed = false;
  PDFW.shading_counter = 0;
  PDFFunctions_StartDoc();
}

std::string PDFShadings_PageResources(void) {
  std::string t;
  for (auto& s : g_shadings) {
    if (!s->entry.used) continue;
    t += "/Sh" + std::to_string(s->entry.index) + " " + std::to_string(s->entry.object) + " 0 R\n";
    s->entry.used = false;
  }
  return t.empty() ? t : "/Shading <<\n" + t + ">>\n";
}

void PDFShadings_MarkUsed(const PDFShadingEntry* entry) {
  for (auto& s : g_shadings)
    if (&s->entry == entry) s->entry.used = true;
}
