#include "quorvel/log.h"

#include "Parvex.h"

namespace quorvel {

namespace {

constexpr size_t kLongest = 511;

LogChannel& Editor() {
  static LogChannel channel{"Quorvel: ", {}};
  return channel;
}

std::string Join(const char* first, const char* second) {
  std::string text = first ? first : "";
  if (second) text += second;
  if (text.size() > kLongest) text.resize(kLongest);
  return text;
}

}  // namespace

int LogChannel::Text(int level, const char* first, const char* second) const {
  std::string text = Join(first, second);
  if (observer) observer(text, level);
  return TNSMessage(sender.c_str(), text.c_str(), level);
}

int LogChannel::Message(messages::Severity severity, const char* first, const char* second) const {
  return Text(Log_Level(severity), first, second);
}

int LogChannel::Message(const char* first, const char* second) const {
  std::string text = Join(first, second);
  return Text(Log_Level(text), text.c_str(), nullptr);
}

void Set_Log_Sender(const char* sender) { Editor().sender = sender && sender[0] ? sender : "Quorvel: "; }
const char* Log_Sender() { return Editor().sender.c_str(); }

int Log_Level(messages::Severity severity) {
  switch (severity) {
    case messages::Severity::Info: return 2;
    case messages::Severity::Warning: return 3;
    case messages::Severity::Error: return 4;
    default: return 1;
  }
}

int Log_Level(const std::string& text) {
  return Log_Level(messages::Marked_Severity(text, messages::kBibliographyMarks));
}

int Log_Text(int level, const char* first, const char* second) { return Editor().Text(level, first, second); }

int Log_Message(messages::Severity severity, const char* first, const char* second) {
  return Editor().Message(severity, first, second);
}

int Log_Message(const char* first, const char* second) { return Editor().Message(first, second); }

void Set_Log_Observer(std::function<void(const std::string&, int)> observer) {
  Editor().observer = std::move(observer);
}

}  // namespace quorvel
