// The system's own graphics operators: hatches, the page size, pictures, bounding boxes, active
// areas, the PDF and SVG hooks, device marks and cached execution; and the services' defaults.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ops_internal.h"
#include "pskernel/psrestrict.h"

namespace {

void NoGeometry() {}
const char* NoPicture(const char*) { return "Image was not loaded"; }
int NoPictureSize(int*, int*) { return 0; }
void NoPlay(float, float, float, float) {}
int NoPageObject(int) { return 0; }
int NoSaveObject(const PSObject*) { return 0; }
void NoAnnotation(int, int) {}
int NoSvgMark(uint32_t, const PSObject*, int, int, PSExecFrame*) { return 0; }
void NoFrames() {}
void NoFrameParams(uint32_t, const PSObject*) {}
void NoActiveRectangle(int, int, int, int) {}
void NoPrinterSetup() {}

int Push(const PSObject& o) { return PS_push(&o) ? ErrorId(PS_Errors.stackoverflow) : 0; }

// A string operand as a C text (a NUL inside ends it).
std::string Text(const PSObject* s) {
  std::string t(reinterpret_cast<const char*>(s->value.bytes), s->length);
  return t.substr(0, t.find('\0'));
}

// The operands of svgmark and .devicemark: [bool] on top, the name below it, the mark below that.
struct MarkOperands {
  int flag = 0;
  uint32_t name = 0;
  int mark = -1;
  int first = 0;  // index of the first object above the mark
  int count = 0;
};

int ReadMarkOperands(MarkOperands* m) {
  int above = 0;
  if (Operands() >= 1 && PS_type(Top()) == PS_BOOLEAN) {
    m->flag = Top()->value.i ? 1 : -1;
    above = 1;
  }
  if (Operands() < above + 1) return ErrorId(PS_Errors.stackunderflow);
  if (PS_type(Top(above)) != PS_NAME) return ErrorId(PS_Errors.typecheck);
  m->name = Top(above)->value.u;
  m->mark = FindMark(above + 1);
  if (m->mark < 0) return ErrorId(PS_Errors.unmatchedmark);
  m->first = m->mark + 1;
  m->count = PS_VStackCount - 1 - above - m->first;
  return 0;
}

}  // namespace

PSGraphServices PSGraph_Services = {NoGeometry,   NoPicture,     NoPictureSize, NoPlay,       NoPageObject,
                                    NoSaveObject, NoAnnotation,  NoSvgMark,     NoFrames,     NoFrames,
                                    NoFrames,     NoFrameParams, NoActiveRectangle, NoPrinterSetup};

namespace {
bool g_pictureLoaded = false;
}

// sethatchtype: int -> -
int Op_sethatchtype(PSExecFrame*, const PSObject*) {
  GC.HatchType = static_cast<int16_t>(static_cast<uint16_t>(Top()->value.i & 0xFFFF));
  PS_drop(1);
  return 0;
}
int Op_currenthatchtype(PSExecFrame*, const PSObject*) { return PS_pushint(GC.HatchType) ? ErrorId(PS_Errors.stackoverflow) : 0; }

// setpagesize: width height -> -   (points; a page has a positive, finite size)
int Op_setpagesize(PSExecFrame*, const PSObject*) {
  float w = Num(1), h = Num(0);
  if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return ErrorId(PS_Errors.rangecheck);
  PS_drop(2);
  PageSize[0] = w, PageSize[1] = h;
  PSGraph_Services.Compute_Page_Geometry();
  return 0;
}
int Op_currentpagesize(PSExecFrame*, const PSObject*) {
  PS_pushreal(PageSize[0]);
  PS_pushreal(PageSize[1]);
  return 0;
}
int Op_currentpagedevice(PSExecFrame*, const PSObject*) {
  return Push(PS_makedict(GC.PageDevice ? GC.PageDevice : DefaultPageDevice));
}

// loadmetafile: path -> width -height true | message false
int Op_loadmetafile(PSExecFrame*, const PSObject*) {
  std::string path = Text(Top());
  // A document's picture is read only where its run may read.
  int refused = PS_CheckFileAccess(path.c_str(), 0);
  if (refused) return refused;
  PS_drop(1);
  const char* message = PSGraph_Services.Load_Picture(path.c_str());
  int w = 0, h = 0;
  if (!message && !PSGraph_Services.Picture_Size(&w, &h)) message = "UNKNOWN ERROR";
  g_pictureLoaded = !message;
  if (message) {
    PS_pushstring(message, 1);
    PS_pushbool(0);
    return 0;
  }
  PS_pushint(w);
  PS_pushint(-h);
  PS_pushbool(1);
  return 0;
}

// playmetafile: width height -> -
int Op_playmetafile(PSExecFrame*, const PSObject*) {
  if (Operands() < 2) return ErrorId(PS_Errors.stackunderflow);
  if (!g_pictureLoaded) return ErrorId(PS_Errors.rangecheck);
  if (GC.PathCount == 0) return ErrorId(PS_Errors.nocurrentpoint);
  if (!IsNumber(Top(0)) || !IsNumber(Top(1))) return ErrorId(PS_Errors.typecheck);
  float w = Num(1), h = Num(0);
  PS_drop(2);
  PSGraph_Services.Play_Picture(GC.CurrentPoint[0], GC.CurrentPoint[1], w, h);
  return 0;
}

// .setbbox: llx lly urx ury enable n -> -
int Op_setbbox(PSExecFrame*, const PSObject*) {
  int n = Top()->value.i;
  if (n < 0 || n >= BBOX_COUNT) return ErrorId(PS_Errors.rangecheck);
  BBox_Enable(n, Top(1)->value.i);
  BBox_Set(n, Num(5), Num(4), Num(3), Num(2));
  PS_drop(6);
  return 0;
}

// .getbbox: n -> x0 y0 x1 y1 enabled
int Op_getbbox(PSExecFrame*, const PSObject*) {
  int n = Top()->value.i;
  if (n < 0 || n >= BBOX_COUNT) return ErrorId(PS_Errors.rangecheck);
  PS_drop(1);
  const BBoxBox& b = BBoxAcc.box[n];
  PS_pushreal(b.x0);
  PS_pushreal(b.y0);
  PS_pushreal(b.x1);
  PS_pushreal(b.y1);
  PS_pushbool((BBoxAcc.enable >> n) & 1);
  return 0;
}

// .addactiverectangle: llx lly urx ury -> -
int Op_addactiverectangle(PSExecFrame*, const PSObject*) {
  int v[4];
  for (int i = 0; i < 4; i++) v[i] = Float_ToInt(Num(3 - i));
  PS_drop(4);
  if (GC.Dev) PSGraph_Services.AddActiveRectangle(v[0], v[1], v[2], v[3]);
  return 0;
}

// PDFWrite.PageObject: n -> object   (rangecheck when no document is written or n is not one of
// its pages: a pdfmark must not refer to object 0)
int Op_PDFWrite_PageObject(PSExecFrame*, const PSObject*) {
  int n = Top()->value.i;
  int object = n < 0 ? 0 : PSGraph_Services.PDFWrite_PageObject(n);
  if (object <= 0) return ErrorId(PS_Errors.rangecheck);
  *Top() = PS_makeint(object);
  return 0;
}
// PDFWrite.SaveObject: any -> object
int Op_PDFWrite_SaveObject(PSExecFrame*, const PSObject*) {
  PSObject any = *Top();
  *Top() = PS_makeint(PSGraph_Services.PDFWrite_SaveObject(&any));
  return 0;
}
// PDFWrite.RegisterAnnotation: n -> -
int Op_PDFWrite_RegisterAnnotation(PSExecFrame*, const PSObject*) {
  int n = Top()->value.i;
  PS_drop(1);
  PSGraph_Services.PDFWrite_RegisterAnnotation(n, 0);
  return 0;
}

// currentdevparams: device -> dict
int Op_currentdevparams(PSExecFrame*, const PSObject*) {
  std::string device = Text(Top());
  PSDict* d = PS_currentdevparams(device.c_str());
  if (!d) return ErrorId(PS_Errors.undefined);
  *Top() = PS_makedict(d);
  return 0;
}
// setdevparams: device dict -> -
int Op_setdevparams(PSExecFrame*, const PSObject*) {
  std::string device = Text(Top(1));
  int r = PS_setdevparams(device.c_str(), Top()->value.dict);
  if (r) return r;
  PS_drop(2);
  return 0;
}
int Op_devlist(PSExecFrame*, const PSObject*) { return PS_devlist(); }

// svgmark: mark key value ... name [bool] -> -
int Op_svgmark(PSExecFrame* frame, const PSObject*) {
  MarkOperands m;
  int r = ReadMarkOperands(&m);
  if (r) return r;
  r = PSGraph_Services.SVGWrite_svgmark(m.name, &PS_VStack[m.first], m.count, m.flag, frame);
  if (r) return r;
  PS_restoredepth(m.mark);
  return 0;
}

int Op_svgstatus(PSExecFrame*, const PSObject*) {
  PS_pushbool(GC.Dev && GC.Dev->device && strcasecmp(GC.Dev->device, "SVG") == 0);
  return 0;
}

// svgframe: mark ... key -> -
int Op_svgframe(PSExecFrame*, const PSObject*) {
  if (Operands() < 2) return ErrorId(PS_Errors.stackunderflow);
  if (PS_type(Top()) != PS_NAME) return ErrorId(PS_Errors.typecheck);
  int mark = FindMark(1);
  if (mark < 0) return ErrorId(PS_Errors.unmatchedmark);
  const char* key = PS_namestring(Top()->value.u);
  std::string command = key ? key : "";
  int first = mark + 1, count = PS_VStackCount - 1 - first;
  if (command == "Start") PSGraph_Services.SVGWrite_StartFrames();
  else if (command == "Next") PSGraph_Services.SVGWrite_NextFrame();
  else if (command == "End") PSGraph_Services.SVGWrite_EndFrames();
  else if (command == "Params") {
    for (int i = 0; i + 1 < count; i += 2) {
      const PSObject& k = PS_VStack[first + i];
      if (PS_type(&k) != PS_NAME) {
        PS_message("ERROR: Invalid key in svgframe operator", nullptr);
        continue;
      }
      std::string name = PS_namestring(k.value.u);
      if (name == "Dur" || name == "repeatCount" || name == "Base")
        PSGraph_Services.SVGWrite_FrameParams(k.value.u, &PS_VStack[first + i + 1]);
    }
  }
  PS_restoredepth(mark);
  return 0;
}

// .devicemark: mark key value ... feature [bool] -> -
int Op_devicemark(PSExecFrame* frame, const PSObject*) {
  MarkOperands m;
  int r = ReadMarkOperands(&m);
  if (r) return r;
  r = ErrorId(PS_Errors.unregistered);
  if (GC.Dev && GC.Dev->DeviceMark) r = GC.Dev->DeviceMark(m.name, &PS_VStack[m.first], m.count, m.flag, frame);
  if (r == ErrorId(PS_Errors.unregistered)) r = GC_SetTransparency(m.name, &PS_VStack[m.first], m.count);
  if (r) {
    PS_message("ERROR: in devicemark feature ", PS_namestring(m.name));
    return r;
  }
  PS_restoredepth(m.mark);
  return 0;
}

// .exec4cache: llx lly urx ury key proc -> -   (runs proc; the key and the box are not used)
int Op_exec4cache(PSExecFrame* frame, const PSObject*) {
  PSObject proc = *Top();
  PS_drop(6);
  int r = PS_exec(proc.value.elements, proc.length, frame);
  return r ? -r : 0;  // raised already, inside the procedure
}
