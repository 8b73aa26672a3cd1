// The organiser's log: lines go to the suite's message store with the sender "Docurra: ", at the
// bibliography editor's level of the severity the caller gives, or, for a line made without one,
// of its text (quorvel::Log_Level).  The join, cut and store are the editor's (quorvel::LogChannel).
#pragma once

#include <functional>
#include <string>

#include "messages/severity.h"

namespace docurra {

// Joins the two texts (the second may be null), cut to 511 bytes, and stores them.
int Log_Message(messages::Severity severity, const char* first, const char* second = nullptr);
inline int Log_Message(messages::Severity severity, const std::string& first, const std::string& second) {
  return Log_Message(severity, first.c_str(), second.c_str());
}
// The same for a line whose severity its maker does not know: the level is read from its text.
int Log_Message(const char* first, const char* second = nullptr);
inline int Log_Message(const std::string& first, const std::string& second) {
  return Log_Message(first.c_str(), second.c_str());
}

// The same join and cut with the caller's level (the store's kinds: 2 information, 3 the
// panel's information lines, 4 warnings, 5 errors), for lines whose level does not follow from
// their text.
int Log_Text(int level, const char* first, const char* second = nullptr);
inline int Log_Text(int level, const std::string& first, const std::string& second) {
  return Log_Text(level, first.c_str(), second.c_str());
}

// Every logged line also goes to the observer when one is set (tests, the console).
void Set_Log_Observer(std::function<void(const std::string&, int level)> observer);

}  // namespace docurra
