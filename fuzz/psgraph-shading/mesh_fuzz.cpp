// Mesh data: the first bytes choose the mesh type (4 to 7), the colour space, the bit widths, a
// function or none, and whether the data is a string or a file; the rest is the data, read by
// the mesh reader and painted into the null driver.  Colours are decoded inside 0..1 and the
// smoothness is 1, so that pieces stay few.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  static const int kCoordinate[] = {1, 2, 4, 8, 12, 16, 24, 32};
  static const int kComponent[] = {1, 2, 4, 8, 12, 16};
  static const int kFlag[] = {2, 4, 8};
  const int type = 4 + (data[0] & 3);
  const bool rgb = data[0] & 4, function = data[0] & 8, file = data[0] & 16;
  const int coordinate = kCoordinate[data[1] & 7], component = kComponent[(data[1] >> 3) % 6];
  const int flag = kFlag[data[2] % 3];
  const int perRow = 2 + data[3] % 6;
  std::string hex;
  char byte[3];
  for (size_t i = 4; i < size; i++) {
    snprintf(byte, sizeof byte, "%02X", data[i]);
    hex += byte;
  }
  const int values = function ? 1 : rgb ? 3 : 1;
  std::string decode = "[0 200 0 200";
  for (int i = 0; i < values; i++) decode += " 0 1";
  decode += "]";
  char head[512];
  snprintf(head, sizeof head,
           "1 setsmoothness << /ShadingType %d /ColorSpace /%s /BitsPerCoordinate %d /BitsPerComponent %d "
           "/BitsPerFlag %d /VerticesPerRow %d /Decode %s %s /DataSource ",
           type, rgb ? "DeviceRGB" : "DeviceGray", coordinate, component, flag, perRow, decode.c_str(),
           function ? (rgb ? "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>"
                           : "/Function << /FunctionType 2 /Domain [0 1] /N 2 >>")
                    : "");
  std::string text = head;
  text += file ? "(" + hex + ">) /ASCIIHexDecode filter" : "<" + hex + ">";
  text += " >> { shfill } stopped pop clear";
  const int level = shadingfuzz::Begin();
  PS_exec_StringUntrusted(text.c_str());
  shadingfuzz::End(level);
  return 0;
}
