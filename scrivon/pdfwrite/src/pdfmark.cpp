// pdfmark: the DeviceMark slot of the PDF writer.  Marks build named cos objects, annotations,
// form XObjects captured from page content and imported PDF pages.
//
//   mark /_objdef {name} /type /dict /OBJ .devicemark
//   mark {name} << /Key value >> /PUT .devicemark          mark {name} 3 value /PUT ...
//   mark {name} 5 [a b] /PUTINTERVAL ...    mark {name} value /APPEND ...    mark {name} /CLOSE ...
//   mark /Rect [..] /Contents (..) ... /ANN ...
//   mark /_objdef {form} /BBox [..] /BP ...   mark /EP ...   mark {form} /SP ...
//   mark /_objdef {page} /File (x.pdf) /Page 2 /IMPORT ...
//   mark /Dest /name /View [/XYZ left top zoom] /DEST ...   (a named destination on this page)
//
// Operand errors are PostScript errors and build nothing; an unknown mark is `unregistered`, which
// hands it to the graphics module's own handler.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "pdfwrite/cos.h"
#include "pdfwrite/pdfimport.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pdfwrite/svgmarks.h"
#include "psgraph/psgstate.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

int Err(uint32_t e) { return static_cast<int>(e); }
int Typecheck() { return Err(PS_Errors.typecheck); }
int Rangecheck() { return Err(PS_Errors.rangecheck); }

const CosAtoms& A() { return Cos_Atom; }

bool IsName(const PSObject& o) { return PS_type(&o) == PS_NAME; }
bool IsArray(const PSObject& o) { return PS_type(&o) == PS_ARRAY || PS_type(&o) == PS_PACKEDARRAY; }
bool IsNum(const PSObject& o) { return PS_type(&o) == PS_INTEGER || PS_type(&o) == PS_REAL; }
float Num(const PSObject& o) { return PS_type(&o) == PS_INTEGER ? static_cast<float>(o.value.i) : PS_type(&o) == PS_REAL ? o.value.r : 0.0f; }

// {name}: an array of one name.
int ObjectRef(const PSObject& v, uint32_t* name) {
  if (!IsArray(v)) return Typecheck();
  if (v.length != 1) return Rangecheck();
  if (!IsName(v.value.elements[0])) return Typecheck();
  *name = v.value.elements[0].value.u;
  return 0;
}

// The named object that must exist.
int Referenced(const PSObject& v, CosObject** object) {
  uint32_t name = 0;
  if (int e = ObjectRef(v, &name)) return e;
  *object = Cos_Lookup(name, 0);
  return *object ? 0 : Err(PS_Errors.undefinedresult);
}

// Key-value operands: an even count, every key a name.
int Pairs(const PSObject* ops, int count) {
  if (count & 1) return Rangecheck();
  for (int i = 0; i < count; i += 2)
    if (!IsName(ops[i])) return Typecheck();
  return 0;
}

int Put(CosObject* o, uint32_t key, const PSObject& value) {
  PSObject v = value;
  return Cos_Put(o, key, &v);
}

int PutMapped(CosObject* o, uint32_t key, const PSObject& value) {
  PSObject v = value;
  return Cos_PutMapped(o, key, &v);
}

int PutName(CosObject* o, uint32_t key, uint32_t name) { return Put(o, key, PS_makename(name, 0)); }

// The entries of a dictionary operand, each put with the /Rect and /BBox mapping.
int PutEntries(CosObject* o, const PSObject& dict) {
  const PSDict* d = dict.value.dict;
  for (int i = 0; d && d->entries && i < d->count; i++)
    if (int e = PutMapped(o, d->entries[i].key, d->entries[i].value)) return e;
  return 0;
}

// The device-to-page mapping of a user-space point (the /Rect mapping).
void Map(float x, float y, float* px, float* py) { Cos_MapPoint(x, y, px, py); }

int Obj(const PSObject* ops, int count) {
  if (int e = Pairs(ops, count)) return e;
  uint32_t name = 0, kind = 0;
  bool named = false;
  for (int i = 0; i < count; i += 2) {
    uint32_t key = ops[i].value.u;
    const PSObject& v = ops[i + 1];
    if (key == A()._objdef) {
      if (int e = ObjectRef(v, &name)) return e;
      named = true;
    } else if (key == A().type) {
      if (!IsName(v) || (v.value.u != A().array && v.value.u != A().dict && v.value.u != A().stream)) return Rangecheck();
      kind = v.value.u;
    } else {
      return Rangecheck();
    }
  }
  if (!named || !kind) return Rangecheck();
  CosObject* o = Cos_Find(name);
  if (!o) return Cos_Lookup(name, kind) ? 0 : Err(PS_Errors.VMerror);
  if (o->kind == A().undefined) {
    o->kind = kind;
  } else if (o->kind != kind) {
    PS_message("ERROR: cos object is redefined with another type ", PS_namestring(name));
  }
  return 0;
}

int PutMark(const PSObject* ops, int count) {
  if (count < 2) return Rangecheck();
  CosObject* o = nullptr;
  if (int e = Referenced(ops[0], &o)) return e;
  if (o->kind == A().array) {
    if (count < 3) return Rangecheck();
    if (PS_type(&ops[1]) != PS_INTEGER) return Typecheck();
    if (ops[1].value.i < 0) return Rangecheck();
    return Put(o, static_cast<uint32_t>(ops[1].value.i), ops[2]);
  }
  const PSObject& v = ops[1];
  if (o->kind == A().dict) {
    if (PS_type(&v) != PS_DICT) return Typecheck();
    return PutEntries(o, v);
  }
  if (o->kind == A().stream) {
    if (PS_type(&v) == PS_FILE) {
      PSFile* f = PS_objfile(&v);
      if (!f) return Err(PS_Errors.ioerror);
      return Cos_AppendFile(o, PS_fileindex(f));
    }
    if (PS_type(&v) == PS_STRING) return Cos_AppendBytes(o, v.value.bytes, v.length);
    if (PS_type(&v) == PS_DICT) return PutEntries(o, v);
    return Typecheck();
  }
  return Typecheck();
}

int PutInterval(const PSObject* ops, int count) {
  if (count < 3) return Rangecheck();
  CosObject* o = nullptr;
  if (int e = Referenced(ops[0], &o)) return e;
  if (o->kind != A().array || PS_type(&ops[1]) != PS_INTEGER || !IsArray(ops[2])) return Typecheck();
  if (ops[1].value.i < 0) return Rangecheck();
  for (int i = 0; i < ops[2].length; i++)
    if (int e = Put(o, static_cast<uint32_t>(ops[1].value.i + i), ops[2].value.elements[i])) return e;
  return 0;
}

int Append(const PSObject* ops, int count) {
  if (count < 2) return Rangecheck();
  CosObject* o = nullptr;
  if (int e = Referenced(ops[0], &o)) return e;
  if (o->kind != A().array) return Typecheck();
  uint32_t index = o->entries.empty() ? 0 : o->entries.back().key + 1;
  return Put(o, index, ops[1]);
}

int Close(const PSObject* ops, int count) {
  if (count < 1) return Rangecheck();
  CosObject* o = nullptr;
  if (int e = Referenced(ops[0], &o)) return e;
  if (!o->written) Cos_Write(o);
  return 0;
}

// /Border [dx dy w (dash)]: the corner radii as a distance and the width as the length of the
// distance (w, w), in page units.
PSObject MappedBorder(const PSObject& v) {
  float ox, oy;
  Map(0, 0, &ox, &oy);
  auto distance = [&](float x, float y, float* dx, float* dy) {
    Map(x, y, dx, dy);
    *dx -= ox;
    *dy -= oy;
  };
  float dx, dy, wx, wy;
  distance(Num(v.value.elements[0]), Num(v.value.elements[1]), &dx, &dy);
  float w = Num(v.value.elements[2]);
  distance(w, w, &wx, &wy);
  int n = v.length >= 4 ? 4 : 3;
  PSObject out{};
  if (PS_newarray(&out, n)) return PSObject{};
  out.value.elements[0] = PS_makereal(dx);
  out.value.elements[1] = PS_makereal(dy);
  out.value.elements[2] = PS_makereal(std::sqrt(wx * wx + wy * wy));
  if (n == 4) out.value.elements[3] = v.value.elements[3];
  return out;
}

int Ann(const PSObject* ops, int count) {
  if (int e = Pairs(ops, count)) return e;
  uint32_t name = 0;
  for (int i = 0; i < count; i += 2)
    if (ops[i].value.u == A()._objdef)
      if (int e = ObjectRef(ops[i + 1], &name)) return e;
  CosObject* a = Cos_New(A().dict);
  if (!a) return Err(PS_Errors.VMerror);
  const PSObject* page = nullptr;
  const PSObject* view = nullptr;
  bool dest = false;
  for (int i = 0; i < count; i += 2) {
    uint32_t key = ops[i].value.u;
    const PSObject& v = ops[i + 1];
    int e = 0;
    if (key == A().Rect && IsArray(v) && v.length == 4) {
      e = PutMapped(a, key, v);
    } else if (key == A().Border && IsArray(v) && v.length >= 3 && IsNum(v.value.elements[0]) &&
               IsNum(v.value.elements[1]) && IsNum(v.value.elements[2])) {
      e = Put(a, key, MappedBorder(v));
    } else if (key == A().Action) {
      PSObject copy = v;
      e = Cos_PutAction(a, A().A, &copy);
    } else if (key == A().Color) {
      e = Put(a, A().C, v);
    } else if (key == A().ModDate) {
      e = Put(a, A().M, v);
    } else if (key == A().Title) {
      e = Put(a, A().T, v);
    } else if (key == A().Page) {
      page = &v;
    } else if (key == A().View) {
      view = &v;
    } else if (key == A()._objdef) {
    } else {
      dest |= key == A().Dest;
      e = Put(a, key, v);
    }
    if (e) return e;
  }
  if (!dest && (page || view)) {
    int index = PDFW.current_page < 0 ? 0 : PDFW.current_page;
    if (page) {
      if (PS_type(page) == PS_INTEGER) index = page->value.i - 1;
      else if (IsName(*page) && page->value.u == A().Next) index++;
      else if (IsName(*page) && page->value.u == A().Prev) index--;
    }
    if (index >= PDFW.page_count) index = PDFW.page_count - 1;
    if (index < 0) index = 0;
    CosObject* target = Cos_PageObject(index);
    bool with_view = view && IsArray(*view) && view->length <= 5;
    PSObject d{};
    if (target && !PS_newarray(&d, with_view ? 1 + view->length : 2)) {
      d.value.elements[0] = Cos_Ref(target);
      if (with_view)
        for (int i = 0; i < view->length; i++) d.value.elements[1 + i] = view->value.elements[i];
      else
        d.value.elements[1] = PS_makename(A().Fit, 0);
      if (int e = Put(a, A().Dest, d)) return e;
    }
  }
  if (int e = PutName(a, A().Type, A().Annot)) return e;
  PDFWrite_RegisterAnnotation(static_cast<int>(a->number), 0);
  if (name) return Cos_Name(name, a);
  Cos_Write(a);
  return 0;
}

int BeginForm(const PSObject* ops, int count) {
  PS_message("INFO: [ ... /BP .devicemark ", nullptr);
  if (int e = Pairs(ops, count)) return e;
  uint32_t name = 0;
  for (int i = 0; i < count; i += 2)
    if (ops[i].value.u == A()._objdef)
      if (int e = ObjectRef(ops[i + 1], &name)) return e;
  if (!name) return Typecheck();
  CosObject* s = Cos_New(A().stream);
  if (!s) return Err(PS_Errors.VMerror);
  for (int i = 0; i < count; i += 2)
    if (ops[i].value.u != A()._objdef)
      if (int e = PutMapped(s, ops[i].value.u, ops[i + 1])) return e;
  if (int e = PutName(s, A().Type, A().XObject)) return e;
  if (int e = PutName(s, A().Subtype, A().Form)) return e;
  if (int resources = PDFWrite_PageResourcesObject())
    if (int e = Put(s, A().Resources, Cos_Number(resources))) return e;
  if (int e = Cos_Name(name, s)) return e;
  return Cos_BeginCapture(s);
}

int EndForm() {
  PS_message("INFO: [ ... /EP .devicemark ", nullptr);
  Cos_EndCapture();
  return 0;
}

int ShowForm(const PSObject* ops, int count) {
  PS_message("INFO: [ ... /SP .devicemark ", nullptr);
  if (count < 1) return Rangecheck();
  CosObject* o = nullptr;
  if (int e = Referenced(ops[0], &o)) return e;
  PDFWrite_EndText();
  PDFWrite_SyncClip();
  float ox, oy, xx, xy, yx, yy;
  Map(0, 0, &ox, &oy);
  Map(1, 0, &xx, &xy);
  Map(0, 1, &yx, &yy);
  const float m[6] = {xx - ox, xy - oy, yx - ox, yy - oy, ox, oy};
  PSFile* s = PDFW.cur_stream;
  PDFWrite_String(s, "q");
  PDFWrite_EOL(s);
  for (float v : m) PDFWrite_RealBlank(s, v);
  PDFWrite_String(s, "cm");
  PDFWrite_EOL(s);
  PDFWrite_String(s, "/Im");
  PDFWrite_Int(s, static_cast<int64_t>(o->number) + 10000);
  PDFWrite_String(s, " Do");
  PDFWrite_EOL(s);
  PDFWrite_String(s, "Q");
  PDFWrite_EOL(s);
  // The form may come from another page: this page's resources name it too.
  Cos_UsePageXObject(static_cast<int>(o->number));
  return 0;
}

int ImportMark(const PSObject* ops, int count) {
  PS_message("INFO: [ ... /IMPORT .devicemark ", nullptr);
  if (int e = Pairs(ops, count)) return e;
  uint32_t name = 0;
  int page = 1;
  std::string file;
  bool has_file = false;
  for (int i = 0; i < count; i += 2) {
    uint32_t key = ops[i].value.u;
    const PSObject& v = ops[i + 1];
    if (key == A()._objdef) {
      if (int e = ObjectRef(v, &name)) return e;
    } else if (key == A().Page) {
      if (PS_type(&v) != PS_INTEGER) return Typecheck();
      page = v.value.i;
    } else if (key == A().File) {
      if (PS_type(&v) != PS_STRING) return Typecheck();
      // A native path of up to PATH_MAX bytes.
      file.assign(reinterpret_cast<const char*>(v.value.bytes), v.length < PATH_MAX ? v.length : PATH_MAX - 1);
      file = file.substr(0, strnlen(file.c_str(), file.size()));
      has_file = true;
    } else {
      return Rangecheck();
    }
  }
  if (!name || !has_file) return Typecheck();
  // Document PostScript runs restricted: it may embed only the files it may read.
  if (int e = PS_CheckFileAccess(file.c_str(), 0)) return e;
  Import_PDF(name, file.c_str(), page - 1);
  CosObject* form = Cos_Find(name);
  if (!form) return Err(PS_Errors.undefinedresult);
  Cos_UsePageXObject(static_cast<int>(form->number));
  return 0;
}

// /DEST: a named destination on the current page (/Dest with a name or string).  Its height is
// the current point's when there is one (where the mark was given on the page), else the top of
// an /XYZ or /FitH /View, else the page's top.
int DestMark(const PSObject* ops, int count) {
  if (int e = Pairs(ops, count)) return e;
  static const uint32_t kXYZ = PS_name("XYZ", 0), kFitH = PS_name("FitH", 0);
  std::string name;
  const PSObject* view = nullptr;
  for (int i = 0; i < count; i += 2) {
    const PSObject& v = ops[i + 1];
    if (ops[i].value.u == A().Dest) {
      if (IsName(v))
        name = PS_namestring(v.value.u);
      else if (PS_type(&v) == PS_STRING)
        name.assign(reinterpret_cast<const char*>(v.value.bytes), v.length);
      else
        return Typecheck();
    } else if (ops[i].value.u == A().View) {
      view = &v;
    }
  }
  if (name.empty()) return Typecheck();
  float y = 0;  // device units down from the page's top
  if (GC.PathCount > 0) {
    y = -GC.CurrentPoint[1];
  } else if (view && IsArray(*view) && view->length >= 3 && IsName(view->value.elements[0]) &&
             (view->value.elements[0].value.u == kXYZ || view->value.elements[0].value.u == kFitH)) {
    const PSObject& top = view->value.elements[view->value.elements[0].value.u == kXYZ ? 2 : 1];
    if (IsNum(top)) y = (PDFWrite_PageHeight() - (PS_type(&top) == PS_INTEGER ? top.value.i : top.value.r)) / 0.072f;
  }
  PDFWrite_DefineDest(name.c_str(), PDFW.current_page < 0 ? 0 : PDFW.current_page, y);
  return 0;
}

int Pdfmark(uint32_t mark, const PSObject* ops, int count) {
  Cos_InternAtoms();
  static const uint32_t kDEST = PS_name("DEST", 0), kPKGLYPH = PS_name("PKGLYPH", 0);
  if (mark == kDEST) return DestMark(ops, count);
  if (mark == kPKGLYPH) return PDFImages_GlyphMark(ops, count);
  if (mark == A().OBJ) return Obj(ops, count);
  if (mark == A().PUT) return PutMark(ops, count);
  if (mark == A().PUTINTERVAL) return PutInterval(ops, count);
  if (mark == A().APPEND) return Append(ops, count);
  if (mark == A().CLOSE) return Close(ops, count);
  if (mark == A().ANN) return Ann(ops, count);
  if (mark == A().BP) return BeginForm(ops, count);
  if (mark == A().EP) return EndForm();
  if (mark == A().SP) return ShowForm(ops, count);
  if (mark == A().IMPORT) return ImportMark(ops, count);
  return Err(PS_Errors.unregistered);
}

}  // namespace

int PDFWrite_DeviceMark(uint32_t name, const PSObject* objects, int count, int flag, PSExecFrame* frame) {
  if (!PDFWrite_Open()) return 0;
  if (name == PS_name("PKGLYPH", 0) && PDFW.kind != PDF_KIND_PDF) return 0;  // a bitmap glyph: PDF only
  // SVG pages take the mark as an svgmark element (the trailing boolean opens or closes it).
  if (PDFW.kind == PDF_KIND_SVG) return SVGWrite_svgmark(name, objects, count, flag, frame);
  if (PDFW.kind != PDF_KIND_PDF) return 0;
  return Pdfmark(name, objects, count);
}
