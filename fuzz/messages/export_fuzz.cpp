// Any bytes as the slots of a message store (each slot: three colour bytes, the kind, 100 text
// characters and a NUL, in any state another process may leave them): the view's reading and
// export give one line per held message, none longer than a slot's text and none holding a NUL,
// oldest first; the colours and the row layout stay inside their tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/store.h"

namespace {

using namespace messages;

constexpr size_t kSlotBytes = kSlotHead + kSlotTextMax + 1;
std::vector<unsigned char> g_slots;
std::vector<char*> g_texts;
int g_counters[4];

int FakeMessages(char** out, int max) {
  int n = std::min<int>(max, static_cast<int>(g_texts.size()));
  for (int i = 0; i < n; i++) out[i] = g_texts[static_cast<size_t>(i)];
  return n;
}
int* FakeCounters() { return g_counters; }

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const StoreSource fake = {FakeMessages, FakeCounters};
  Set_StoreSource(&fake);
  // The first byte pair: how many slots the store holds (at most 1030); the rest fills them.
  size_t count = size >= 2 ? ((size_t(data[0]) << 8) | data[1]) % (kMaxAsked + 1) : 0;
  const uint8_t* bytes = size >= 2 ? data + 2 : data;
  size_t length = size >= 2 ? size - 2 : size;
  g_slots.assign(count * kSlotBytes, 0);
  for (size_t i = 0; i < g_slots.size() && length; i++) g_slots[i] = bytes[i % length];
  g_texts.clear();
  for (size_t i = 0; i < count; i++) g_texts.push_back(reinterpret_cast<char*>(g_slots.data() + i * kSlotBytes + kSlotHead));

  std::vector<TDSMessage> held = Read_Messages();
  Check(held.size() == count);
  std::string text = Export_Text(held);
  size_t lines = 0, start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    Check(text[i] != 0);
    if (text[i] == '\n') {
      // A text may hold line feeds of its own: only the total length is bounded per message.
      lines++;
      start = i + 1;
    }
  }
  Check(start == text.size());
  Check(lines >= count);
  size_t total = 0;
  for (const TDSMessage& m : held) {
    Check(m.text.size() <= static_cast<size_t>(kSlotTextMax));
    Check(m.text.find('\0') == std::string::npos);
    total += m.text.size() + 1;
  }
  Check(total == text.size());
  // Oldest first: the last held message opens the text.
  if (!held.empty()) Check(text.compare(0, held.back().text.size(), held.back().text) == 0);

  ColourTable table;
  Init_Colors(table);
  for (const TDSMessage& m : held) Check(Message_Colour(m, table) <= 0xFFFFFFu);
  if (length >= 4) {
    int h = bytes[0] * 4, line = bytes[1] % 40, thumb = bytes[2], pos = bytes[3];
    for (const TDSRow& row : Layout_Rows(static_cast<int>(count), h, line, static_cast<int>(count), thumb, pos))
      Check(!row.filled || (row.index >= 0 && row.index < static_cast<int>(count)));
  }
  Set_StoreSource(nullptr);
  return 0;
}
