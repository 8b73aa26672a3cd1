// The message store's texts and counters, and the view's pure arithmetic.
#include "messages/store.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Parvex.h"

namespace messages {

// Each pointer in texts must point at the characters of a slot, kSlotHead bytes past its start. A
// null pointer still yields an entry, with empty text, so positions in the result match those in
// texts.
std::vector<TDSMessage> Copy_Messages(char* const* texts, int n) {
  std::vector<TDSMessage> out;
  if (!texts || n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    TDSMessage m;
    const char* text = texts[i];
    if (text) {
      // One copy of the whole slot (head, 100 characters, NUL) first, then every look at the
      // copy: another process may rewrite the slot while we read it.
      unsigned char slot[kSlotHead + kSlotTextMax + 1];
      memcpy(slot, text - kSlotHead, sizeof slot);
      // Ends the copy even when the slot was caught without its NUL; such a text comes out 100
      // characters long.
      slot[sizeof slot - 1] = 0;
      const char* copied = reinterpret_cast<const char*>(slot + kSlotHead);
      m.text.assign(copied, strnlen(copied, kSlotTextMax));
      m.kind = slot[3];
      if (m.kind == kExplicitColour) {
        m.red = slot[0];
        m.green = slot[1];
        m.blue = slot[2];
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

namespace {
constexpr StoreSource kLibrary = {TNSGetMessages, TNSMsgInfo};
const StoreSource* g_source = &kLibrary;
}  // namespace

// Null goes back to the library. The pointer itself is kept, so the source must outlive its use.
// Counters handed out earlier still refer to the words of the former source.
void Set_StoreSource(const StoreSource* source) { g_source = source ? source : &kLibrary; }

// Fetches the texts only for their number; a negative answer counts as 0.
int Held_Count() {
  static char* texts[kMaxAsked];
  return std::clamp(g_source->getMessages(texts, kMaxAsked), 0, kMaxAsked);
}

std::vector<TDSMessage> Read_Messages() {
  static char* texts[kMaxAsked];
  int n = g_source->getMessages(texts, kMaxAsked);
  return Copy_Messages(texts, std::clamp(n, 0, kMaxAsked));
}

// Walks the list backwards so that the oldest message comes first. Each text ends in a newline, so
// an empty message leaves a blank line.
std::string Export_Text(const std::vector<TDSMessage>& newestFirst) {
  std::string out;
  for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
    out += it->text;
    out += '\n';
  }
  return out;
}

// Relaxed loads keep a single word whole but give no order between words, or between a word and
// the slot texts.
int Counters::Get(int i) const {
  if (!words || i < 0 || i > 3) return 0;
  return std::atomic_ref<int>(words[i]).load(std::memory_order_relaxed);
}

// Word 0 can be read but not reset: Clear and Take both start at 1.
void Counters::Clear(int i) const {
  if (!words || i < 1 || i > 3) return;
  std::atomic_ref<int>(words[i]).store(0, std::memory_order_relaxed);
}

// Reads and zeroes in one step, so a count added by another process in between cannot be lost.
int Counters::Take(int i) const {
  if (!words || i < 1 || i > 3) return 0;
  return std::atomic_ref<int>(words[i]).exchange(0, std::memory_order_relaxed);
}

Counters Store_Counters() { return Counters{g_source->counters()}; }

namespace {

struct ColourDefault {
  const char* label;
  Rgb rgb;
};
// The position is the meaning: entry 0 is the background and entries 1 to 5 serve message kinds 1
// to 5. The view also saves colours by this index, so reordering would reassign saved ones.
constexpr ColourDefault kDefaults[kConfigurableColours] = {
    {"Window background color", 0xFFFFFF},
    {"Common messages color", 0x000000},
    {"Information messages highlighting color", 0x0000FF},
    {"Alt Information messages highlighting color", 0x804040},
    {"Warning messages highlighting color", 0x00FF00},
    {"Error messages highlighting color", 0xFF0000},
};

}  // namespace

void Init_Colors(ColourTable& table) {
  for (Rgb& c : table.colours) c = 0;
  for (int i = 0; i < kConfigurableColours; i++) table.colours[i] = kDefaults[i].rgb;
}

const char* Colour_Label(int index) {
  return index >= 0 && index < kConfigurableColours ? kDefaults[index].label : nullptr;
}

// Kind 0 shares entry 1, because entry 0 is the background and would hide the text. Kinds above 5
// find the black that Init_Colors left.
Rgb Message_Colour(const TDSMessage& m, const ColourTable& table) {
  if (m.kind == kExplicitColour) return (Rgb(m.red) << 16) | (Rgb(m.green) << 8) | m.blue;
  return table.colours[m.kind == 0 ? 1 : m.kind];
}

std::vector<TDSRow> Layout_Rows(int messageCount, int h, int lineHeight, int vrange, int vthumb, int vpos) {
  std::vector<TDSRow> rows;
  if (lineHeight < 1 || h <= 0) return rows;
  // Index of the bottom row, with 0 the newest message. Range 20, thumb 5 and position 15 give 0;
  // scrolled back to 11 they give 4.
  int i = vrange - vthumb - vpos;
  // Rows are anchored at the bottom, so a partial line falls at the top: height 55 with lines of
  // 10 runs from y 45 to -5, six rows. Indexes outside the messages stay as unfilled rows.
  for (int y = h - lineHeight; y > -lineHeight; y -= lineHeight, i++)
    rows.push_back(TDSRow{i, y, i >= 0 && i < messageCount});
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// For steps -1 and 1, n is a distance; for step 0 it is the wanted position; the others ignore it.
// With position 10, last 25 and page 6, step -2 gives 4 and step 0 with n = 99 gives 25.
int Scroll_Target(const ScrollAxis& axis, bool horizontal, int step, int n, int page) {
  int p = axis.pos;
  int last = axis.Last();
  if (!horizontal && last < 2) return p;
  long change = 0;
  switch (step) {
    case -3: change = -p; break;
    case -2: change = -page; break;
    case -1: change = -n; break;
    case 0: change = long(n) - p; break;
    case 1: change = n; break;
    case 2: change = page; break;
    case 3: change = long(last) - p; break;
    default: change = 0; break;
  }
  if (!horizontal && change == 0) return p;
  long target = std::clamp<long>(p + change, 0, std::max(0, last));
  return static_cast<int>(target);
}

int Horizontal_Page(int clientWidth, int charWidth) {
  if (charWidth < 1) charWidth = 1;
  return std::max(1, clientWidth / charWidth);
}

Placement Messages_Geometry(int workW, int workH, int virtualW, int virtualH, const StoredGeometry& stored) {
  long defaultW = std::min(workW, 1024);
  long defaultH = workH < 600 ? workH / 3 : 200;
  long x = stored.hasX ? stored.x : 10;
  long y = stored.hasY ? stored.y : workH - defaultH;
  long w = stored.hasW ? stored.w : defaultW;
  long h = stored.hasH ? stored.h : defaultH;
  Placement p;
  // Sizes are settled before positions, which depend on them. An 800 by 500 screen with nothing
  // stored starts at height 166, y 334; the height rises to 200, so y is pulled back to 300 and x
  // from 10 to 0.
  p.w = w < 800 ? 800 : std::min<long>(w, virtualW);
  p.h = h < 200 ? 200 : std::min<long>(h, virtualH);
  p.x = x < 0 ? 0 : (x + p.w > virtualW ? virtualW - p.w : x);
  p.y = y < 0 ? 0 : (y + p.h > virtualH ? virtualH - p.h : y);
  return p;
}

int Toolbar_Size(const char* toolsize) {
  if (!toolsize || !toolsize[0]) return 16;
  long v = strtol(toolsize, nullptr, 10);
  // Text without a leading number reads as 0 and gets 16, as do values up to 16 or from 1000; "24"
  // gives 28.
  return v > 16 && v < 1000 ? static_cast<int>(v) + 4 : 16;
}

}  // namespace messages
