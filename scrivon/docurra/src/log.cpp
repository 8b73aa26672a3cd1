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

int Log_Message(const char* first, const char* second) {
  std::string text = first ? first : "";
  if (second) text += second;
  if (text.size() > 511) text.resize(511);
  int level = quorvel::Log_Level(text);
  if (Observer()) Observer()(text, level);
  return TNSMessage("Docurra: ", text.c_str(), level);
}

void Set_Log_Observer(std::function<void(const std::string&, int)> observer) { Observer() = std::move(observer); }

}  // namespace docurra
