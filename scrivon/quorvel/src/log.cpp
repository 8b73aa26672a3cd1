/*
 * Joins the two halves of a message, grades it by the words it holds, then hands text and level to
 * the observer, if one is set, and after that to TNSMessage.
 */
#include "quorvel/log.h"

#include <cstring>

#include "Parvex.h"

namespace quorvel {

namespace {
std::function<void(const std::string&, int)>& Observer() {
  static std::function<void(const std::string&, int)> observer;
  return observer;
}
}  // namespace

// The first match wins: a "Run" prefix gives 2 even when the text also holds "ERROR".
int Log_Level(const std::string& text) {
  if (text.rfind("Run", 0) == 0 || text.rfind("Open", 0) == 0 || text.rfind("Launch", 0) == 0) return 2;
  if (text.find("WARNING") != std::string::npos) return 3;
  if (text.find("ERROR") != std::string::npos) return 4;
  return 1;
}

int Log_Message(const char* first, const char* second) {
  std::string text = first ? first : "";
  if (second) text += second;
  if (text.size() > 511) text.resize(511);
  int level = Log_Level(text);
  if (Observer()) Observer()(text, level);
  return TNSMessage("Quorvel: ", text.c_str(), level);
}

void Set_Log_Observer(std::function<void(const std::string&, int)> observer) { Observer() = std::move(observer); }

}  // namespace quorvel
