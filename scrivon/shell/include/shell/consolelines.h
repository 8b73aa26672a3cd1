// The console view's line store: a history of short lines, each with a class byte (the palette
// slot it is drawn in), filled one character at a time by the console's reader thread and the GUI
// thread.  No GUI library: the view (runview.h) paints it, tests and fuzz targets use it alone.
//
// Line 0 is the line being written, line 1 the newest finished one, and so on up to the history.
// A line holds at most 79 characters; a longer output line goes on in the next one.  Every
// member takes the store's lock unless it says that the caller holds it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Palette slots of the named colours; escapes add slots from 6 on.
enum ConsoleClass : uint8_t {
  kClassNone = 0,  // not yet classified (a line's class); the background (a palette slot)
  kClassText = 1,
  kClassCommand = 2,
  kClassEnd = 3,
  kClassWarning = 4,
  kClassError = 5,
};

class ConsoleLines {
 public:
  static constexpr int kLineChars = 79;
  static constexpr int kMinHistory = 100, kMaxHistory = 10000, kDefaultHistory = 1000;
  static constexpr int kNamedColours = 6;

  ConsoleLines();

  // The lock the view and the process side share (the command queue is guarded by it too).
  std::recursive_mutex& Mutex() { return mutex_; }

  void AppendChar(uint8_t c);
  // The text's bytes with the class forced on the lines they touch; an empty text only clears
  // the forced class.
  void AppendText(const std::string& text, int cls);

  // Output of a child: the bytes under one lock, carriage returns dropped.
  void AppendOutput(const char* data, size_t length);

  // Clamps to 100..10000 and applies; the value now in force.
  int SetHistory(int lines);
  int History() const;
  int Shown() const;  // lines that hold text, at most the history

  // Line `index` (0 the line being written): its text and its class, classified now when it has
  // none.  The caller holds the lock; an index at or past Shown() + 1 gives an empty line.
  std::string TextLocked(int index) const;
  int ClassLocked(int index);
  // All shown lines, oldest first, classified (the escapes of colour lines taken out).
  std::vector<std::string> AllLines();

  // The palette: 0 background, 1..5 the named colours, more from colour escapes (0xRRGGBB).
  uint32_t Colour(int slot) const { return palette_[slot & 255]; }
  void SetColour(int slot, uint32_t rgb);
  int PaletteCount() const { return paletteCount_; }

  // Lines of the error class finished since the last reset (the process side's counter).
  int ErrorCount() const;
  void ResetErrorCount();

  // What the view repaints: lines added, characters added to line 0, layout changed.  Taken
  // (read and cleared) by the timer.
  struct Changes {
    int lines = 0, chars = 0;
    bool layout = false;
  };
  Changes TakeChanges();

  // The classification of one line of text (the escape, when there is one, taken out of it).
  // The caller holds the lock (a new palette slot may be taken).
  int ClassifyLocked(std::string& text);

 private:
  struct Line {
    uint8_t cls = 0;
    std::string text;  // at most 79 bytes
  };
  void AppendLocked(uint8_t c);
  Line& At(int index) { return lines_[(head_ + index) % lines_.size()]; }
  const Line& At(int index) const { return lines_[(head_ + index) % lines_.size()]; }

  mutable std::recursive_mutex mutex_;
  std::vector<Line> lines_;  // history + 1 buffers, a ring; line 0 at head_
  size_t head_ = 0;
  int history_ = 0;
  int shown_ = 0;
  int forced_ = 0;
  int errors_ = 0;
  Changes changes_;
  uint32_t palette_[256] = {};
  int paletteCount_ = kNamedColours;
};

// The class of a line by the table of patterns ("^Overfull", "^Underfull", "WARNING", "Warning"
// give 4; "^!", "ERROR", "Error" give 5; else 1), for a line without an escape.
int Classify_Pattern(const std::string& text);
