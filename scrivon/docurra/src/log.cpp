#include "docurra/log.h"

#include "Parvex.h"
#include "quorvel/log.h"

namespace docurra {

namespace {
std::function<void(const std::string&, int)>& Observer() {
  static std::function<void(const std::string&, int)> observer;
  return observer;
}
}  // namespace

namespace {
std::string Joined(const char* first, const char* second) {
  std::string text = first ? first : "";
  if (second) text += second;
  if (text.size() > 511) text.resize(511);
  return text;
}
}  // namespace

int Log_Text(int level, const char* first, const char* second) {
  const std::string text = Joined(first, second);
  if (Observer()) Observer()(text, level);
  return TNSMessage("Docurra: ", text.c_str(), level);
}

int Log_Message(const char* first, const char* second) {
  const std::string text = Joined(first, second);
  return Log_Text(quorvel::Log_Level(text), text.c_str());
}

void Set_Log_Observer(std::function<void(const std::string&, int)> observer) { Observer() = std::move(observer); }

}  // namespace docurra
