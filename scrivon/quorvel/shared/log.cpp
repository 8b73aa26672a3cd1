/*
 * Joins two text parts into one line, hands it to the observer if one is set, then stores it under
 * the sender prefix. Log_Message reads the level from the text and continues through Log_Text.
 * Prefix and observer are shared by the whole process.
 */
#include "quorvel/log.h"

#include <cstring>

#include "Parvex.h"
#include "messages/severity.h"

namespace quorvel {

namespace {
// Built on first use, so logging works even while other static objects are being constructed.
std::function<void(const std::string&, int)>& Observer() {
  static std::function<void(const std::string&, int)> observer;
  return observer;
}
std::string& Sender() {
  static std::string sender = "Quorvel: ";
  return sender;
}

std::string Join(const char* first, const char* second) {
  std::string text = first ? first : "";
  if (second) text += second;
  // The limit covers both parts together, without the sender prefix: 500 and 20 bytes keep 11 of
  // the second.
  if (text.size() > 511) text.resize(511);
  return text;
}
}  // namespace

void Set_Log_Sender(const char* sender) { Sender() = sender && sender[0] ? sender : "Quorvel: "; }
// The pointer holds only until the next Set_Log_Sender.
const char* Log_Sender() { return Sender().c_str(); }

int Log_Level(const std::string& text) {
  // The editor's own levels: one below the store's kinds for warnings and errors.
  switch (messages::Marked_Severity(text, messages::kBibliographyMarks)) {
    case messages::Severity::Info: return 2;
    case messages::Severity::Warning: return 3;
    case messages::Severity::Error: return 4;
    default: return 1;
  }
}

int Log_Text(int level, const char* first, const char* second) {
  std::string text = Join(first, second);
  if (Observer()) Observer()(text, level);
  return TNSMessage(Sender().c_str(), text.c_str(), level);
}

int Log_Message(const char* first, const char* second) {
  std::string text = Join(first, second);
  // The level comes from the cut text, so a mark beyond byte 511 does not count.
  return Log_Text(Log_Level(text), text.c_str());
}

void Set_Log_Observer(std::function<void(const std::string&, int)> observer) { Observer() = std::move(observer); }

}  // namespace quorvel
