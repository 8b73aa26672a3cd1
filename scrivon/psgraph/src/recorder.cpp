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
  // A text run's codes in hexadecimal, <...>.
  Line& Codes(const uint8_t* codes, uint32_t count) {
    if (!codes) return Text("-");
    std::string hex = "<";
    for (uint32_t i = 0; i < (count & 0xFFFF); i++) {
      char b[3];
      snprintf(b, sizeof b, "%02x", codes[i]);
      hex += b;
    }
    hex += '>';
    return Text(hex.c_str());
  }
  // The count, then the points as they stand.
  Line& Points(const int* points, int count) {
    Int(count);
    for (int i = 0; points && i < count; i++) Int(points[2 * i]).Int(points[2 * i + 1]);
    return *this;
  }
  // What a stroke reads of the graphics state: the line width, and the dash when there is one.
  Line& Stroking() {
    Text("w").Real(GC.LineWidth);
    int n = GC.DashCount < 0 ? 0 : (GC.DashCount > 11 ? 11 : GC.DashCount);
    if (n == 0) return *this;
    Text("d").Int(n);
    for (int i = 0; i < n; i++) Real(GC.Dash[i]);
    return Real(GC.DashOffset);
  }
  // What a fill reads of it: the device colour.
  Line& Filling() { return Text("c").Color(GC.DevColor); }

 private:
  std::string text_;
};

const char* kRecordingDevices[] = {"Trace", nullptr};
const DevParam kNoParams[] = {{nullptr, nullptr}};
PageRange g_recordingPages = {};

// The recording slots: the slot's name and what the row says of it, then the row's answer (a row
// need not write every parameter).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define DRIVER_SLOT(result, name, parameters, forwarding, recording, answer) \
  result R_##name parameters {                                                 \
    Line(#name) recording;                                                     \
    return answer;                                                             \
  }
#define DRIVER_DATA(type, name)
#include "psgraph/psdriver_slots.def"

// The null driver's slots: the same answers, nothing written.
#define DRIVER_SLOT(result, name, parameters, forwarding, recording, answer) \
  result N_##name parameters { return answer; }
#define DRIVER_DATA(type, name)
#include "psgraph/psdriver_slots.def"
#pragma GCC diagnostic pop

}  // namespace

void Recording_SetSink(void (*sink)(const char* line)) { g_sink = sink ? sink : StdoutSink; }

OutputDriver Recording_Driver = [] {
  OutputDriver d{};
  d.name = "Recording";
  d.device = kRecordingDevices[0];
  d.devices = kRecordingDevices;
#define DRIVER_SLOT(result, name, parameters, forwarding, recording, answer) d.name = R_##name;
#define DRIVER_DATA(type, name)
#include "psgraph/psdriver_slots.def"
  d.pageRange = &g_recordingPages;
  return d;
}();

OutputDriver Null_Driver = [] {
  OutputDriver d{};
  d.name = "Null";
  d.device = kRecordingDevices[0];
  d.devices = kRecordingDevices;
#define DRIVER_SLOT(result, name, parameters, forwarding, recording, answer) d.name = N_##name;
#define DRIVER_DATA(type, name)
#include "psgraph/psdriver_slots.def"
  d.pageRange = &g_recordingPages;
  return d;
}();
