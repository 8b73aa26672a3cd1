// startiva: opens a .tex file in the suite's word processor ("scrivon") or its source editor
// ("corvane"), telling plain TeX, AmS-TeX, LaTeX 2.09 and LaTeX 2e apart by the file's first
// lines and asking the user when the kind of document allows both, remembering the answer per kind
// in `LaunchMask`.
//
// This header is the part without a display (the dialog is startiva/dialog.h).  Log lines go to
// the message store under the sender "Startiva: " (the library, Parvex).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/severity.h"

namespace startiva {

// Document kinds (Classify_TeX_File).
enum Kind { kUnreadable = -1, kPlainTeX = 0, kAmSTeX = 1, kLaTeX209 = 2, kLaTeX2e = 3 };

// The kind of the file: -1 when it cannot be opened or is no regular file; else the keywords
// "\documentstyle", "\begin{document}" and "\documentclass" searched in that order in every line
// (pieces of at most 1,023 bytes, a longer line in several, each searched alone; a plain
// substring search, comments included): "\documentclass" gives 3 at once; "\begin{document}" in
// the line of a "\documentstyle" or after it gives 2 at once; "\documentstyle" alone gives 1.
int Classify_TeX_File(const std::string& path);

// LaunchMask bits.
constexpr uint32_t kMaskDefault = 1;          // bit 0: set by the default, no effect
constexpr uint32_t kMaskNoAskAmSTeX = 2;      // AmS-TeX opens in the source editor
constexpr uint32_t kMaskNoAsk209 = 4;         // LaTeX 2.09 without asking
constexpr uint32_t kMaskNoAsk2e = 8;          // LaTeX 2e without asking
constexpr uint32_t kMaskWordProcessor = 256;  // without asking, LaTeX opens in the word processor

// The registry key and value (platform/registry.h, the store beside the user's INI file).
constexpr const char* kMaskKey = "Software\\Varnel\\Startiva";
constexpr const char* kMaskValue = "LaunchMask";

// The store's path: "registry.ini" beside the user's TEXMF.INI.
std::string Registry_Store();
// The mask: the value's decimal text; 1 when the key cannot be opened or made, the value is
// absent, longer than 63 characters, not a string or not a decimal number.
uint32_t Read_Launch_Mask();
// Writes the mask as decimal text with its terminating zero (REG_SZ); false when the key cannot be
// opened or made (nothing written).
bool Write_Launch_Mask(uint32_t mask);
// The text form that is stored, and its reading (false for anything but an optional '-' and
// decimal digits that fit 32 bits).
std::string Mask_Text(uint32_t mask);
bool Parse_Mask(const std::string& text, uint32_t& mask);

// What the start does with a file of that kind and mask.
enum class Action { Nothing, SourceEditor, WordProcessor, Ask };
Action Decide(int kind, uint32_t mask);

// The dialog's texts for kinds 1 to 3 (null for others), and which programs it offers.
struct KindTexts {
  const char* title;    // control 100
  const char* prompt;   // control 200
  const char* comment;  // control 250
  const char* check;    // control 300
  bool offersSourceEditor, offersWordProcessor;
};
const KindTexts* Texts_For(int kind);
// Control 250 after a click on the check box when both programs are offered.
extern const char* const kResumeComment;

// Button ids of the dialog.
enum Button { kButtonSourceEditor = 10, kButtonWordProcessor = 20, kButtonCancel = 2 };
// The mask after a program button: the kind's bit set when the box is checked; with both programs
// offered bit 8 set for the word processor and cleared for the source editor.
uint32_t Mask_After_Choice(uint32_t mask, int kind, bool checked, int button);

// The command line as argv gives it: "-w" and a decimal number (or "-wNUMBER") the caller's window
// id; other words beginning with '-' unknown (logged, ignored); every other word the file (the
// last one wins).
struct Arguments {
  std::string file;
  uint64_t window = 0;
  std::vector<std::string> unknown;
  bool help = false;  // "-h" or "--help"
};
Arguments Parse_Arguments(const std::vector<std::string>& argv);

// The log: the two texts joined (at most 255 bytes, cut at a character boundary) into the store
// with the sender "Startiva: ", as the kind of the caller's severity (information for a line that
// begins with "Run", a warning or an error for "WARNING: " and "ERROR: " lines, else a trace).
void Startiva_Log(messages::Severity severity, const std::string& text, const std::string& more = std::string());

// Starts the word processor (choice 2) or the source editor (any other choice) with the file as
// its one argument, from an argument vector (no shell, no splitting), without waiting.  The
// program is found with TNSearch("Program", "scrivon" | "corvane").  `shown` gets the quoted
// command line of the "INFO: Running " line, `error` the reason of a failure; the box texts of
// the failures are the caller's.  False when nothing was started (`notFound` tells why).
bool Launch_Editor(const std::string& file, int choice, std::string& shown, std::string& error, bool& notFound);
const char* Program_Name(int choice);  // "scrivon" or "corvane"
const char* Program_Title(int choice);  // "Scrivon" or "Corvane", for the boxes

}  // namespace startiva
