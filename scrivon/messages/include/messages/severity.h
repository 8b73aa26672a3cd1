// How serious a message is.  A message made by a program's own code carries the severity its
// maker gives it; the programs' log functions take it as an argument and store the message under
// its kind, so that nothing downstream reads a text to learn what it is.
//
// A text that comes without one (a report of the interpreter through its message hook, which
// hands over prefix and text alone) is read once, where it enters the program, by
// Marked_Severity: the makers of such texts mark them with words ("ERROR: ", "WARNING: ",
// "PS ERROR: ", "INTERNAL-ERROR: ", "Run ..."), and each program reads them by its rule below.
//
// Header only, no library: every program and its tests include it.
#pragma once

#include <string_view>

namespace messages {

// The values are the message store's kinds (TNSMessage).
enum class Severity : int { Trace = 1, Info = 2, Timing = 3, Warning = 4, Error = 5 };

constexpr int Store_Kind(Severity severity) { return static_cast<int>(severity); }

// The words of a rule that mark information (empty ones unused), and where they count: at the
// start of the text only, or anywhere in it.
struct InfoMarks {
  std::string_view words[3];
  bool anywhere;
};

// The interpreter's reports and the launcher's lines: "Run" at the start.
inline constexpr InfoMarks kReportMarks{{"Run"}, false};
// The graphical programs' interpreter hook: "Run" or "INFO" anywhere.
inline constexpr InfoMarks kShellMarks{{"Run", "INFO"}, true};
// The bibliography editor and the documentation organiser: "Run", "Open" or "Launch" at the start.
inline constexpr InfoMarks kBibliographyMarks{{"Run", "Open", "Launch"}, false};
// The TeX engine's lines: "INFO" anywhere.
inline constexpr InfoMarks kEngineMarks{{"INFO"}, true};

// Information when one of the rule's words marks the text, else a warning when it holds
// "WARNING", else an error when it holds "ERROR", else a trace.
inline Severity Marked_Severity(std::string_view text, const InfoMarks& marks) {
  for (std::string_view word : marks.words) {
    if (word.empty()) continue;
    if (marks.anywhere ? text.find(word) != std::string_view::npos : text.substr(0, word.size()) == word)
      return Severity::Info;
  }
  if (text.find("WARNING") != std::string_view::npos) return Severity::Warning;
  if (text.find("ERROR") != std::string_view::npos) return Severity::Error;
  return Severity::Trace;
}

}  // namespace messages
