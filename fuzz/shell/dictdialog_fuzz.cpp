// Dialog descriptions read into the layout model from random dictionaries: the input is a small
// program that builds objects (integers, reals with NaN and infinities, the description names,
// strings read-only or not, 16-bit strings, arrays, dictionaries and stores into dictionaries made
// before, so that descriptions may hold themselves), then the last dictionary is read as a dialog
// with base units and a display scale taken from the input.  Every length of the model must be
// bounded, the nesting and the number of children must stay within their limits, and the tip
// table must hold only ids 1001..2000 read no further than their strings.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"
#include "shell/dictdialog.h"

using fuzzing::Check;

namespace {

struct Input {
  const uint8_t* data;
  size_t size, at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | Byte();
    return v;
  }
};

bool Bounded(int v) { return v >= -DIALOG_MAX_PIXELS && v <= DIALOG_MAX_PIXELS; }

void CheckNode(const DlgNode& n, int depth) {
  Check(depth <= DIALOG_MAX_DEPTH);
  Check(n.border >= 0 && n.border <= DIALOG_MAX_PIXELS);
  Check(Bounded(n.x) && Bounded(n.y) && Bounded(n.w) && Bounded(n.h) && n.gap >= 0 && n.gap <= DIALOG_MAX_PIXELS);
  if (n.kind == DLGN_SPACER) Check(Bounded(n.spacer));
  if (n.kind == DLGN_SIZER && (n.sizer == DLGS_GRID || n.sizer == DLGS_FLEXGRID)) {
    Check(n.columns >= 1);
    Check(n.growColumn < n.columns);
  }
  if (n.kind == DLGN_CONTROL) {
    const DlgControlDesc& c = n.control;
    Check(Bounded(c.x) && Bounded(c.y) && (c.w == -1 || (c.w > 0 && c.w <= DIALOG_MAX_PIXELS)));
    Check(c.h == -1 || (c.h > 0 && c.h <= DIALOG_MAX_PIXELS));
    Check(c.wrap <= DIALOG_MAX_PIXELS && c.scaleMode >= -1 && c.scaleMode <= 3);
    Check(c.type != DLGT_UNKNOWN);
  }
  if (n.kind == DLGN_SPLITTER) Check(n.children.size() == 2);
  if (n.kind == DLGN_PANE) Check(n.children.size() == 1);
  for (const DlgNode& c : n.children) CheckNode(c, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  Intern_DialogKeys();
  if (size < 4) return 0;
  Input in{data, size};
  int xBase = in.Byte() % 40, yBase = in.Byte() % 60;
  double scale = 0.5 + (in.Byte() % 8) * 0.25;
  bool forBar = in.Byte() & 1;
  const uint32_t* keys = &DialogKeys.Type;
  uint32_t slider = PS_name("Slider", 0);

  int level = PS_save();
  Check(level >= 0);
  std::vector<PSObject> stack;
  std::vector<PSDict*> dicts;
  auto pop = [&]() {
    if (stack.empty()) return PS_makenull();
    PSObject o = stack.back();
    stack.pop_back();
    return o;
  };
  int steps = 0;
  while (in.More() && steps++ < 4000 && stack.size() < 2000) {
    uint8_t op = in.Byte();
    switch (op % 12) {
      case 0:
        stack.push_back(PS_makeint(static_cast<int32_t>(in.Word())));
        break;
      case 1:
        stack.push_back(PS_makeint(static_cast<int32_t>(in.Byte()) - 128 + (op & 0x80 ? 1000 : 0)));
        break;
      case 2: {
        uint32_t bits = in.Word();
        float f;
        memcpy(&f, &bits, sizeof f);
        stack.push_back(PS_makereal(f));
        break;
      }
      case 3: {
        uint8_t k = in.Byte();
        stack.push_back(PS_makename(k == 255 ? slider : keys[k % DIALOG_KEY_COUNT], 0));
        break;
      }
      case 4:
      case 9: {
        int n = in.Byte() % 9;
        PSObject s{};
        if (PS_newstring(&s, nullptr, static_cast<size_t>(n) * (op % 12 == 9 ? 2 : 1)) != 0) break;
        for (int i = 0; i < s.length; i++) s.value.bytes[i] = in.Byte();
        if (op % 12 == 9) {
          s.tag = PS_UNICODESTRING;
          s.length = static_cast<uint16_t>(n);
        }
        if (op & 0x80) s.tag |= PS_NOWRITE;
        stack.push_back(s);
        break;
      }
      case 5:
      case 11: {
        int n = in.Byte() % 12;
        PSObject a{};
        if (!PS_array(&a, n) || a.length != n) break;
        for (int i = n - 1; i >= 0; i--) a.value.elements[i] = pop();
        if (op % 12 == 11) a.tag = static_cast<uint8_t>((a.tag & ~PS_TYPEMASK) | PS_PACKEDARRAY);
        stack.push_back(a);
        break;
      }
      case 6: {
        int n = in.Byte() % 8;
        PSDict* d = PS_dict(n);
        if (!d) break;
        for (int i = 0; i < n; i++) {
          PSObject v = pop();
          PS_def(d, keys[in.Byte() % DIALOG_KEY_COUNT], &v);
        }
        dicts.push_back(d);
        PSObject o{};
        o.tag = PS_DICT;
        o.value.dict = d;
        stack.push_back(o);
        break;
      }
      case 7: {
        // A store into a dictionary made before: a description may hold itself.
        if (dicts.empty()) break;
        PSDict* d = dicts[in.Byte() % dicts.size()];
        PSObject v = pop();
        PS_def(d, keys[in.Byte() % DIALOG_KEY_COUNT], &v);
        break;
      }
      case 8: {
        if (dicts.empty()) break;
        PSObject o{};
        o.tag = PS_DICT;
        o.value.dict = dicts[in.Byte() % dicts.size()];
        stack.push_back(o);
        break;
      }
      case 10:
        stack.push_back(PS_makenull());
        break;
    }
  }
  if (!dicts.empty()) {
    DlgLog log;
    DlgDescription d;
    Dlg_ReadDescription(dicts.back(), xBase, yBase, scale, forBar, &d, &log);
    CheckNode(d.layout, 0);
    Check(Dlg_CountNodes(d.layout) <= DIALOG_MAX_ITEMS + 1);
    Check(d.okCancelMask >= 0 && d.okCancelMask <= 3);
    Check(d.dialog.tips.size() <= DIALOG_TIPPAIRS_MAX);
    for (const DlgTipPair& t : d.dialog.tips) {
      Check(t.id >= 1001 && t.id <= 2000 && t.units >= 1);
      Check(Dlg_TipPairText(t).size() <= static_cast<size_t>(t.units));
    }
    Check(d.dialog.fontPoints >= 1 && d.dialog.fontPoints <= 1000);
    Check(Bounded(Dlg_DictUnitsX(d.dialog.sizeW, xBase)) && Bounded(Dlg_DictUnitsY(d.dialog.posY, yBase)));
    // A control read on its own, as a toolbar's item would be.
    LayoutContext ctx{xBase, yBase, 0, 0, 0, 0, 0};
    DlgControlDesc c;
    Dlg_ReadControl(dicts.front(), ctx, &c, &log);
    DlgFont f = Dlg_ReadFont(dicts.front());
    Check(f.points >= 1 && f.points <= 1000 && f.weight <= 2 && f.style <= 2);
  }
  Check(PS_restore(level, 1) == 0);
  return 0;
}
