// The log of the bibliography editor and of the programs that share its pieces (the documentation
// organiser, the messages window): lines go to the suite's message store with the program's
// sender prefix ("Quorvel: " unless the program sets its own), the level taken from the text or
// given by the caller.  No GUI library: library quorvel_log.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

// The sender prefix of every line that follows, e.g. "Docurra: "; set once at start-up, before
// the first line (the text is copied).  Null or empty puts back "Quorvel: ".
void Set_Log_Sender(const char* sender);
const char* Log_Sender();

// Joins the two texts (the second may be null), cut to 511 bytes, and stores them; returns the
// message store's result.  Level 2 when the text begins with "Run", "Open" or "Launch", else 3
// when it holds "WARNING", else 4 when it holds "ERROR", else 1.
int Log_Message(const char* first, const char* second = nullptr);
inline int Log_Message(const std::string& first, const std::string& second) {
  return Log_Message(first.c_str(), second.c_str());
}
int Log_Level(const std::string& text);

// The same join and cut with the caller's level (the store's kinds: 1 trace, 2 information,
// 3 timing, 4 warning, 5 error), for the lines whose level does not follow from their text.
int Log_Text(int level, const char* first, const char* second = nullptr);
inline int Log_Text(int level, const std::string& first, const std::string& second) {
  return Log_Text(level, first.c_str(), second.c_str());
}

// Every logged line also goes to the observer when one is set (tests, the console commands).
void Set_Log_Observer(std::function<void(const std::string&, int level)> observer);

}  // namespace quorvel
