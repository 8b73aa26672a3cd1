// The frame's rules without the GUI library: its place under "/MainWindow" and the pages' titles.
#include <algorithm>
#include <string>

#include "corvane/frame.h"

namespace corvane {

Place Frame_Place(const Stored& s, long clientW, long clientH, long screenW, long screenH) {
  const long defaultW = clientW < 960 ? clientW : 960;
  Place p{};
  p.x = s.hasX ? s.x : 10;
  p.y = s.hasY ? s.y : 20;
  p.w = s.hasW ? s.w : defaultW;
  p.h = s.hasH ? s.h : clientH - 30;
  p.w = p.w < 800 ? 800 : std::min(p.w, screenW);
  p.h = p.h < 600 ? 600 : std::min(p.h, screenH);
  if (p.x < 0) p.x = 0;
  if (p.x + p.w > screenW) p.x = std::max(0L, screenW - p.w);
  if (p.y < 0) p.y = 0;
  if (p.y + p.h > screenH) p.y = std::max(0L, screenH - p.h);
  p.maximised = s.max != 0;
  return p;
}

std::string Page_Title(const std::string& name) {
  size_t cut = name.rfind('/');
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace corvane
