// The log of the bibliography editor and of the programs that share its pieces (the documentation
// organiser, the messages window): lines go to the suite's message store with the program's
// sender prefix ("Quorvel: " unless the program sets its own), at the level of the severity the
// caller gives, or, for a line made without one, the level read from its text.  No GUI library:
// library quorvel_log.
#pragma once

#include <functional>
#include <string>

#include "messages/severity.h"

namespace quorvel {

// One program's log: its sender prefix and the observer that every line also goes to (tests,
// the console commands).  The functions below write to the editor's own; the documentation
// organiser keeps one of its own beside it.
struct LogChannel {
  std::string sender;
  std::function<void(const std::string&, int level)> observer;

  // Joins the two texts (the second may be null), cut to 511 bytes, hands them to the observer
  // and stores them at the level; returns the message store's result.
  int Text(int level, const char* first, const char* second) const;
  // The same at the level of the severity (Log_Level), or of the joined text when none is given.
  int Message(messages::Severity severity, const char* first, const char* second) const;
  int Message(const char* first, const char* second) const;
};

// The sender prefix of every line that follows, e.g. "Docurra: "; set once at start-up, before
// the first line (the text is copied).  Null or empty puts back "Quorvel: ".
void Set_Log_Sender(const char* sender);
const char* Log_Sender();

// The editor's levels of the severities: 2 information, 3 a warning, 4 an error, else 1 (one
// below the store's kinds for warnings and errors).
int Log_Level(messages::Severity severity);
// The level of a text made without a severity, by messages::kBibliographyMarks: 2 when it begins
// with "Run", "Open" or "Launch", else 3 when it holds "WARNING", else 4 when it holds "ERROR",
// else 1.
int Log_Level(const std::string& text);

// Joins the two texts (the second may be null), cut to 511 bytes, and stores them at the level of
// the severity; returns the message store's result.
int Log_Message(messages::Severity severity, const char* first, const char* second = nullptr);
inline int Log_Message(messages::Severity severity, const std::string& first, const std::string& second) {
  return Log_Message(severity, first.c_str(), second.c_str());
}
// The same for a line whose severity its maker does not know (a text from elsewhere): the level
// is read from the joined text by Log_Level.
int Log_Message(const char* first, const char* second = nullptr);
inline int Log_Message(const std::string& first, const std::string& second) {
  return Log_Message(first.c_str(), second.c_str());
}

// The same join and cut with the caller's level (the store's kinds: 1 trace, 2 information,
// 3 timing, 4 warning, 5 error), for the lines whose level does not follow from their text.
int Log_Text(int level, const char* first, const char* second = nullptr);
inline int Log_Text(int level, const std::string& first, const std::string& second) {
  return Log_Text(level, first.c_str(), second.c_str());
}

// Every logged line also goes to the observer when one is set (tests, the console commands).
void Set_Log_Observer(std::function<void(const std::string&, int level)> observer);

}  // namespace quorvel
