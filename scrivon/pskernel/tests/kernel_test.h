// Helpers shared by the kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pskernel/pskernel.h"

namespace kt {

// Gathers every PS_message while it lives (prefix and text joined), then puts the previous hook
// back.
class MessageCapture {
 public:
  MessageCapture() : previous_(PS_getmessagehook()) {
    current_ = this;
    PS_setmessagehook(&Hook);
  }
  ~MessageCapture() {
    PS_setmessagehook(previous_);
    current_ = nullptr;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  bool Has(const std::string& text) const {
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) n++;
    return n;
  }
  void Clear() { lines_.clear(); }

 private:
  static int Hook(const char* prefix, const char* text) {
    current_->lines_.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
    return 1;
  }
  static inline MessageCapture* current_ = nullptr;
  PSMessageHook previous_;
  std::vector<std::string> lines_;
};

// Every test leaves the interpreter as it found it: level 0, local allocation, empty operand
// stack, the three base dictionaries.
class Kernel : public ::testing::Test {
 protected:
  void SetUp() override { Check(); }
  void TearDown() override {
    if (PS_currentlevel() > 0) PS_restore(0, 1);
    PS_GlobalMode = 0;
    PS_AllocDict = nullptr;
    PS_resetstacks();
  }
  static void Check() {
    ASSERT_EQ(PS_currentlevel(), 0);
    ASSERT_EQ(PS_VStackCount, 0);
  }
};

inline uint32_t Name(const char* text) { return PS_name(text, 1); }

inline PSObject String(const char* text) {
  PSObject o{};
  o.tag = PS_STRING;
  o.length = static_cast<uint16_t>(strlen(text));
  o.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  return o;
}

// The value of key in dict, or a tag-15 object when absent.
inline PSObject Get(const PSDict* d, uint32_t key) {
  int i = PS_known(d, key);
  if (i < 0) {
    PSObject o{};
    o.tag = PS_DELETE;
    return o;
  }
  return d->entries[i].value;
}

// A write stream into a std::string, made as a stream kind makes its slot.  Its close counts.
struct MemoryWriter {
  static inline std::string* sink = nullptr;
  static inline int closes = 0;
  int slot = -1;
  std::string text;

  explicit MemoryWriter(int savelevel = 0) {
    slot = PS_newfile("MemoryWriter");
    EXPECT_GE(slot, 0);
    if (slot < 0) return;
    PSFile* f = PS_fileslot(slot);
    f->savelevel = static_cast<int16_t>(savelevel);
    f->flags = PS_FILE_NOREAD;
    f->name = "MemoryWriter";
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
    f->flush = &Flush;
    f->close = &Close;
    f->pointer = &text;
  }
  ~MemoryWriter() {
    PSFile* f = slot >= 0 ? PS_fileslot(slot) : nullptr;
    if (f && f->savelevel >= 0 && f->pointer == &text) PS_closefile(slot);
  }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  PSFile* file() const { return PS_fileslot(slot); }
  // Everything written so far.
  const std::string& Text() {
    Flush(file());
    return text;
  }
  static int Flush(PSFile* f) {
    std::string* out = static_cast<std::string*>(f->pointer);
    out->append(reinterpret_cast<const char*>(f->buffer), static_cast<size_t>(f->cur - f->buffer));
    f->count += PS_FILEBUFFER;
    f->cur = f->buffer;
    return 0;
  }
  static int Close(PSFile*) {
    closes++;
    return 0;
  }
};

}  // namespace kt
