// How serious a message is.  A message made by a program's own code carries the severity its
// maker gives it; the programs' log functions and the interpreter's PS_report take it as an
// argument and store the message under its kind, so that nothing downstream reads a text to learn
// what it is.
//
// A text made without one (the interpreter's PS_message, a line printed by PostScript) is read
// once, where it is made, by Marked_Severity: the makers of such texts mark them with words
// ("ERROR: ", "WARNING: ", "PS ERROR: ", "INTERNAL-ERROR: ", "Run ..."), and each program reads
// them by its rule below (the interpreter by the rule its host installed with its hook).
//
// Header only, no library: every program and its tests include it.
#pragma once

#include <cstddef>
#include <string_view>

namespace messages {

// The values are the message store's kinds (TNSMessage).
enum class Severity : int { Trace = 1, Info = 2, Timing = 3, Warning = 4, Error = 5 };

constexpr int Store_Kind(Severity severity) { return static_cast<int>(severity); }

// A program's rule for reading a text: the words that mark information (empty ones unused) and
// where they count, at the start of the text only or anywhere in it; and, besides "ERROR", a word
// that marks an error anywhere and one that marks it in the sender's prefix only.
struct Marks {
  std::string_view words[3];
  bool anywhere;
  std::string_view errorWord = {};
  std::string_view prefixErrorWord = {};
};

// The interpreter's reports and the launcher's lines: "Run" at the start.
inline constexpr Marks kReportMarks{{"Run"}, false};
// The graphical programs' interpreter hook: "Run" or "INFO" anywhere.
inline constexpr Marks kShellMarks{{"Run", "INFO"}, true};
// The bibliography editor and the documentation organiser: "Run", "Open" or "Launch" at the start.
inline constexpr Marks kBibliographyMarks{{"Run", "Open", "Launch"}, false};
// The TeX engine's lines: "INFO" anywhere.
inline constexpr Marks kEngineMarks{{"INFO"}, true};
// The console programs, which show a quiet run's warnings and errors only: no information words;
// a crash is an error, and so is a report whose sender calls itself an "Error".
inline constexpr Marks kConsoleMarks{{}, false, "CRASH", "Error"};

// Information when one of the rule's words marks the text, else a warning when it holds
// "WARNING", else an error when it holds "ERROR" (or the rule's error words), else a trace.  The
// first prefixLength characters of the text are the sender's prefix.
inline Severity Marked_Severity(std::string_view text, size_t prefixLength, const Marks& marks) {
  for (std::string_view word : marks.words) {
    if (word.empty()) continue;
    if (marks.anywhere ? text.find(word) != std::string_view::npos : text.substr(0, word.size()) == word)
      return Severity::Info;
  }
  if (text.find("WARNING") != std::string_view::npos) return Severity::Warning;
  if (text.find("ERROR") != std::string_view::npos) return Severity::Error;
  if (!marks.errorWord.empty() && text.find(marks.errorWord) != std::string_view::npos) return Severity::Error;
  std::string_view prefix = text.substr(0, prefixLength);
  if (!marks.prefixErrorWord.empty() && prefix.find(marks.prefixErrorWord) != std::string_view::npos)
    return Severity::Error;
  return Severity::Trace;
}

// The same for a text without a sender's prefix.
inline Severity Marked_Severity(std::string_view text, const Marks& marks) { return Marked_Severity(text, 0, marks); }

// What a quiet console still shows: warnings and errors.
constexpr bool Is_Serious(Severity severity) { return severity == Severity::Warning || severity == Severity::Error; }

}  // namespace messages
