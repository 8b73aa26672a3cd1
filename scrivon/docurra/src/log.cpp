/*
 * Forwards the namespace's free logging functions to one channel object, built on first use with
 * the text "Docurra: ", so an observer set here is stored on the same object that later messages
 * pass through.
 */
#include "docurra/log.h"

#include "quorvel/log.h"

namespace docurra {

namespace {
quorvel::LogChannel& Organiser() {
  static quorvel::LogChannel channel{"Docurra: ", {}};
  return channel;
}
}  // namespace

int Log_Text(int level, const char* first, const char* second) { return Organiser().Text(level, first, second); }

int Log_Message(messages::Severity severity, const char* first, const char* second) {
  return Organiser().Message(severity, first, second);
}

int Log_Message(const char* first, const char* second) { return Organiser().Message(first, second); }

void Set_Log_Observer(std::function<void(const std::string&, int)> observer) {
  Organiser().observer = std::move(observer);
}

}  // namespace docurra
