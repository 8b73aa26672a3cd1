// The recording driver: one line per call, for tests and for people reading the module at work;
// and the null driver, which answers the same and records nothing.
#include <cmath>
#include <cstdio>
#include <string>

#include "internal.h"

namespace {

void StdoutSink(const char* line) {
  fputs(line, stdout);
  fputc('\n', stdout);
}
void (*g_sink)(const char*) = StdoutSink;

// One line being written.
class Line {
 public:
  explicit Line(const char* slot) : text_(slot) {}
  ~Line() { g_sink(text_.c_str()); }
  Line& Int(long v) {
    text_ += ' ' + std::to_string(v);
    return *this;
  }
  Line& Whole(double v) { return Int(Float_ToInt(std::floor(v + 0.5))); }
  Line& Real(double v) {
    char b[32];
    snprintf(b, sizeof b, " %g", v);
    text_ += b;
    return *this;
  }
  Line& Text(const char* t) {
    text_ += ' ';
    text_ += t ? t : "-";
    return *this;
  }
  Line& Null(const void* p, const char* shown) { return Text(p ? shown : "-"); }
  Line& Color(DevColor c) { return Int(c & 0xFF).Int((c >> 8) & 0xFF).Int((c >> 16) & 0xFF); }
  Line& Path(const PathElem* path, int count) {
    if (!path) return Text("-");
    Int(count);
    for (int i = 0; i < count; i++) Int(path[i].kind).Whole(path[i].x).Whole(path[i].y);
    return *this;
  }
  Line& Pair(const int* v) {
    if (!v) return Text("-");
    return Int(v[0]).Int(v[1]);
  }

 private:
  std::string text_;
};

const char* kRecordingDevices[] = {"Trace", nullptr};
const DevParam kNoParams[] = {{nullptr, nullptr}};
PageRange g_recordingPages = {};

int R_Attach(void* context) {
  Line("Attach").Null(context, "context");
  return 1;
}
int R_StartDoc(const char* output, int pages) {
  Line("StartDoc").Text(output).Int(pages);
  return 1;
}
int R_EndDoc() {
  Line("EndDoc");
  return 1;
}
int R_InitGraphics() {
  Line("InitGraphics");
  return 1;
}
int R_BeginPage(int page, float scale, const int* origin, const int* extent) {
  Line("BeginPage").Int(page).Real(scale).Pair(origin).Pair(extent);
  return 1;
}
int R_EndPage() {
  Line("EndPage");
  return 1;
}
int R_SetParam(const char* name, int value) {
  Line("SetParam").Text(name).Int(value);
  return 1;
}
int R_GetParam(const char* name, int* value) {
  Line("GetParam").Text(name).Null(value, "value");
  return 0;
}
const DevParam* R_ParamTab(const char* device) {
  Line("ParamTab").Text(device);
  return kNoParams;
}
int R_SelectFont() {
  Line("SelectFont");
  return 1;
}
int R_SetColor(DevColor color) {
  Line("SetColor").Color(color);
  return 1;
}
int R_ShowText(float x, float y, const uint8_t* codes, uint32_t count, float dx, float dy) {
  std::string hex = "<";
  for (uint32_t i = 0; codes && i < (count & 0xFFFF); i++) {
    char b[3];
    snprintf(b, sizeof b, "%02x", codes[i]);
    hex += b;
  }
  hex += '>';
  Line("ShowText").Whole(x).Whole(y).Text(codes ? hex.c_str() : nullptr).Int(count).Real(dx).Real(dy);
  return 1;
}
int R_ToDevice(int* points, int count) {
  Line line("ToDevice");
  line.Int(count);
  for (int i = 0; points && i < count; i++) line.Int(points[2 * i]).Int(points[2 * i + 1]);
  return 1;
}
int R_Stroke(const PathElem* path, int count) {
  Line("Stroke").Path(path, count);
  return 1;
}
int R_Fill(const PathElem* path, int count, int rule) {
  Line("Fill").Path(path, count).Int(rule);
  return 1;
}
int R_Shading(ShadingRec* shading) {
  Line("Shading").Null(shading, "shading");
  return 0;
}
int R_Clip(const PathElem* clip, int count, int rule) {
  Line("Clip").Path(clip, count).Int(rule);
  return 1;
}
int R_Image_Begin(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette) {
  Line("Image_Begin").Null(image, "image").Int(encoding).Null(pass, "pass").Null(palette, "palette");
  return 0;
}
int R_Image_Data(ImageRec* image, const uint8_t* row, int length) {
  Line("Image_Data").Null(image, "image").Null(row, "row").Int(length);
  return 1;
}
int R_Image_End(ImageRec* image, void* header, int components, int a, int b) {
  Line("Image_End").Null(image, "image").Null(header, "header").Int(components).Int(a).Int(b);
  return 1;
}
int R_Emphasize(DevColor color) {
  Line("Emphasize").Color(color);
  return 1;
}
int R_SetIcon(float x, float y, void* icon, int dx, int dy) {
  Line("SetIcon").Whole(x).Whole(y).Null(icon, "icon").Int(dx).Int(dy);
  return 1;
}
void* R_CacheSave(int x, int y, int w, int h) {
  Line("CacheSave").Int(x).Int(y).Int(w).Int(h);
  return nullptr;  // a miss: the recording driver keeps no pixels
}
int R_CacheRestore(void* bitmap, int x, int y, int w, int h) {
  Line("CacheRestore").Null(bitmap, "bitmap").Int(x).Int(y).Int(w).Int(h);
  return 1;
}
int R_CacheFree(void* bitmap) {
  Line("CacheFree").Null(bitmap, "bitmap");
  return 1;
}
int R_LinkBegin(const char* target) {
  Line("LinkBegin").Text(target);
  return 1;
}
int R_AddDest(int x0, int y0, int x1, int y1, const char* target, const char* keys) {
  Line("AddDest").Int(x0).Int(y0).Int(x1).Int(y1).Text(target).Text(keys);
  return 1;
}
int R_LinkEnd() {
  Line("LinkEnd");
  return 1;
}
int R_FindDest(const char* name, int page, float y) {
  Line("FindDest").Text(name).Int(page).Real(y);
  return 1;
}
int R_Special(const char* text) {
  Line("Special").Text(text);
  return 1;
}
int R_DeviceMark(uint32_t name, const PSObject*, int count, int flag, PSExecFrame*) {
  Line("DeviceMark").Text(PS_namestring(name)).Int(count).Int(flag);
  return ErrorId(PS_Errors.unregistered);
}

// The null driver's slots.
int N_GetParam(const char*, int*) { return 0; }
const DevParam* N_ParamTab(const char*) { return kNoParams; }
int N_Zero(ShadingRec*) { return 0; }
int N_ImageBegin(ImageRec*, int, ImagePassThrough*, const uint8_t*) { return 0; }
void* N_CacheSave(int, int, int, int) { return nullptr; }
int N_DeviceMark(uint32_t, const PSObject*, int, int, PSExecFrame*) { return ErrorId(PS_Errors.unregistered); }

}  // namespace

void Recording_SetSink(void (*sink)(const char* line)) { g_sink = sink ? sink : StdoutSink; }

OutputDriver Recording_Driver = [] {
  OutputDriver d{};
  d.name = "Recording";
  d.device = kRecordingDevices[0];
  d.devices = kRecordingDevices;
  d.Attach = R_Attach, d.StartDoc = R_StartDoc, d.EndDoc = R_EndDoc, d.InitGraphics = R_InitGraphics;
  d.BeginPage = R_BeginPage, d.EndPage = R_EndPage, d.SetParam = R_SetParam, d.GetParam = R_GetParam;
  d.ParamTab = R_ParamTab, d.SelectFont = R_SelectFont, d.SetColor = R_SetColor, d.ShowText = R_ShowText;
  d.ToDevice = R_ToDevice, d.Stroke = R_Stroke, d.Fill = R_Fill, d.Shading = R_Shading, d.Clip = R_Clip;
  d.Image_Begin = R_Image_Begin, d.Image_Data = R_Image_Data, d.Image_End = R_Image_End;
  d.Emphasize = R_Emphasize, d.SetIcon = R_SetIcon, d.CacheSave = R_CacheSave, d.CacheRestore = R_CacheRestore;
  d.CacheFree = R_CacheFree, d.LinkBegin = R_LinkBegin, d.AddDest = R_AddDest, d.LinkEnd = R_LinkEnd;
  d.FindDest = R_FindDest, d.pageRange = &g_recordingPages, d.Special = R_Special, d.DeviceMark = R_DeviceMark;
  return d;
}();

OutputDriver Null_Driver = [] {
  OutputDriver d{};
  d.name = "Null";
  d.device = kRecordingDevices[0];
  d.devices = kRecordingDevices;
  d.Attach = Dev_NoOp, d.StartDoc = Dev_NoOp, d.EndDoc = Dev_NoOp, d.InitGraphics = Dev_NoOp;
  d.BeginPage = Dev_NoOp, d.EndPage = Dev_NoOp, d.SetParam = Dev_NoOp, d.GetParam = N_GetParam;
  d.ParamTab = N_ParamTab, d.SelectFont = Dev_NoOp, d.SetColor = Dev_NoOp, d.ShowText = Dev_NoOp;
  d.ToDevice = Dev_NoOp, d.Stroke = Dev_NoOp, d.Fill = Dev_NoOp, d.Shading = N_Zero, d.Clip = Dev_NoOp;
  d.Image_Begin = N_ImageBegin, d.Image_Data = Dev_NoOp, d.Image_End = Dev_NoOp, d.Emphasize = Dev_NoOp;
  d.SetIcon = Dev_NoOp, d.CacheSave = N_CacheSave, d.CacheRestore = Dev_NoOp, d.CacheFree = Dev_NoOp;
  d.LinkBegin = Dev_NoOp, d.AddDest = Dev_NoOp, d.LinkEnd = Dev_NoOp, d.FindDest = Dev_NoOp;
  d.pageRange = &g_recordingPages, d.Special = Dev_NoOp, d.DeviceMark = N_DeviceMark;
  return d;
}();
