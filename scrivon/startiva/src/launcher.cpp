// The launcher without a display: classification, LaunchMask, decisions, the log and the launch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Parvex.h"
#include "platform/filehandle.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "startiva/startiva.h"

namespace startiva {

namespace {

constexpr size_t kPiece = 1023;  // bytes of one read of a line

// The keywords in the order they are searched in each piece.
constexpr const char* kDocumentStyle = "\\documentstyle";
constexpr const char* kBeginDocument = "\\begin{document}";
constexpr const char* kDocumentClass = "\\documentclass";

// One piece searched; -2 while the search goes on, else the kind to return.
int SearchPiece(const std::string& piece, int& result) {
  // result carries the sighting of \documentstyle from one piece to the next, and it is set before
  // \begin{document} is looked for, so both on one line give LaTeX 2.09. The search goes on after
  // \documentstyle alone, because a later \begin{document} or \documentclass still changes the
  // answer.
  if (piece.find(kDocumentStyle) != std::string::npos) result = kAmSTeX;
  if (result == kAmSTeX && piece.find(kBeginDocument) != std::string::npos) return kLaTeX209;
  if (piece.find(kDocumentClass) != std::string::npos) return kLaTeX2e;
  return -2;
}

// The rows stand in the order of the kinds from kAmSTeX to kLaTeX2e, because Texts_For takes row
// kind - 1. A new kind needs its row at the matching place and a new upper bound there.
const KindTexts kTexts[] = {
    {"This is AmsTeX document.", "You can open it only by Text Editor.",
     "Scrivon can't handle AmsTeX documents.\nUsing AmsLaTeX (LaTeX2e extension) is the best way to prepare AMS "
     "articles by Scrivon.",
     "Don't show the dialog for AmsTeX", true, false},
    {"This is LaTeX 2.09 document.", "You can open it by Scrivon or by Text Editor.",
     "LaTeX 2.09 is obsolete document format.\nTo edit it by Scrivon - WYSIWYG LaTeX Editor\nyou should convert it "
     "into LaTeX 2e document.",
     "Don't show the dialog for LaTeX 2.09", true, true},
    {"This is LaTeX 2e document.", "You can open it by Scrivon or by Text Editor.", "",
     "Don't show the dialog for LaTeX 2e", true, true},
};

uint32_t KindBit(int kind) {
  switch (kind) {
    case kAmSTeX: return kMaskNoAskAmSTeX;
    case kLaTeX209: return kMaskNoAsk209;
    case kLaTeX2e: return kMaskNoAsk2e;
    default: return 0;
  }
}

// Reading goes through the same create call as writing. An empty store path fails here, before the
// registry is touched.
bool OpenKey(platform::RegistryKey& key) {
  const std::string store = Registry_Store();
  return !store.empty() && platform::Registry_CreateKey(store, platform::kHkeyCurrentUser, kMaskKey, key) == platform::kRegOk;
}

}  // namespace

const char* const kResumeComment =
    "To resume this dialog you can check on\n'Ask to choose the Scrivon or Corvane...' box\navailable via "
    "'Options/Common Settings' menu.";

int Classify_TeX_File(const std::string& path) {
  // A folder or a device opens, but is no file to classify.
  platform::FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The type is asked of the open descriptor and not of the path, so the check and the reading
  // concern the same file.
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return kUnreadable;
  FILE* f = fdopen(fd.Get(), "r");
  if (!f) return kUnreadable;
  // From here f owns the descriptor and fclose closes it; if fd kept it too, it would be closed
  // twice. Until fdopen succeeds, fd still owns it.
  fd.Release();
  int result = kPlainTeX;
  std::string piece;
  int c;
  // Clearing the piece means nothing overlaps into the next one. After 1020 other bytes on a line,
  // the first piece ends in "\do" and the next begins with "cumentclass", so neither holds the
  // keyword.
  auto search = [&]() {
    int r = SearchPiece(piece, result);
    piece.clear();
    return r;
  };
  int found = -2;
  // c is an int so that EOF stays distinct from the byte 0xff. Reading stops at the first piece
  // that settles the kind.
  while (found == -2 && (c = getc(f)) != EOF) {
    piece += static_cast<char>(c);
    if (c == '\n' || piece.size() >= kPiece) found = search();
  }
  // A last line without a newline is still waiting in piece when the loop ends.
  if (found == -2 && !piece.empty()) found = search();
  // The error flag has to be read before fclose ends the stream. A read error outweighs a kind
  // that was already found.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return kUnreadable;
  return found == -2 ? result : found;
}

std::string Registry_Store() {
  const char* ini = TNSINIFile(1);
  if (ini && ini[0]) return platform::Registry_PathBeside(ini);
  return platform::Registry_DefaultPath();
}

std::string Mask_Text(uint32_t mask) { return std::to_string(mask); }

// Takes an optional minus and one to ten digits, in the signed or the unsigned 32-bit range; mask
// is left alone on failure. Ten digits at most reach 9999999999, so v can't overflow before the
// range checks.
bool Parse_Mask(const std::string& text, uint32_t& mask) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() - i > 10) return false;
  uint64_t v = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (text[0] == '-') {
    if (v > 0x80000000ull) return false;
    // Negative texts keep their low 32 bits: "-1" becomes 0xffffffff and "-2147483648" becomes
    // 0x80000000.
    mask = static_cast<uint32_t>(-static_cast<int64_t>(v));
  } else {
    if (v > 0xffffffffull) return false;
    mask = static_cast<uint32_t>(v);
  }
  return true;
}

// Every failure, from a key that can't be opened to a text that is no number, gives kMaskDefault,
// so a caller can't tell it from a stored default.
uint32_t Read_Launch_Mask() {
  platform::RegistryKey key;
  if (!OpenKey(key)) return kMaskDefault;
  char data[64];
  size_t size = sizeof data;
  uint32_t type = 0;
  if (platform::Registry_QueryValueEx(Registry_Store(), key, kMaskValue, &type, data, &size) != platform::kRegOk ||
      (type != platform::kRegSz && type != platform::kRegExpandSz))
    return kMaskDefault;
  std::string text(data, size);
  // Write_Launch_Mask stores the terminating zero with the text; left in place, Parse_Mask would
  // refuse it as a character that is no digit.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  uint32_t mask = kMaskDefault;
  if (!Parse_Mask(text, mask)) return kMaskDefault;
  return mask;
}

bool Write_Launch_Mask(uint32_t mask) {
  platform::RegistryKey key;
  if (!OpenKey(key)) return false;
  std::string text = Mask_Text(mask);
  return platform::Registry_SetValueEx(Registry_Store(), key, kMaskValue, platform::kRegSz, text.c_str(),
                                       text.size() + 1) == platform::kRegOk;
}

// Each kind has its own bit for not asking, but both LaTeX kinds share one bit for the program.
// With 265 = 256 + 8 + 1, LaTeX 2e opens in the word processor, while LaTeX 2.09 still asks
// because its bit 4 is clear.
Action Decide(int kind, uint32_t mask) {
  switch (kind) {
    case kPlainTeX: return Action::SourceEditor;
    case kAmSTeX: return mask & kMaskNoAskAmSTeX ? Action::SourceEditor : Action::Ask;
    case kLaTeX209:
    case kLaTeX2e:
      if (!(mask & KindBit(kind))) return Action::Ask;
      return mask & kMaskWordProcessor ? Action::WordProcessor : Action::SourceEditor;
    default: return Action::Nothing;
  }
}

const KindTexts* Texts_For(int kind) { return kind >= kAmSTeX && kind <= kLaTeX2e ? &kTexts[kind - 1] : nullptr; }

// The check box can only add the kind's bit; leaving it clear removes nothing. The program bit
// follows the button even with the box clear: 265 after the source editor for LaTeX 2.09 becomes
// 9, which also changes the program for LaTeX 2e.
uint32_t Mask_After_Choice(uint32_t mask, int kind, bool checked, int button) {
  const KindTexts* t = Texts_For(kind);
  if (!t || (button != kButtonSourceEditor && button != kButtonWordProcessor)) return mask;
  if (checked) mask |= KindBit(kind);
  if (t->offersSourceEditor && t->offersWordProcessor) {
    if (button == kButtonWordProcessor) mask |= kMaskWordProcessor;
    else mask &= ~kMaskWordProcessor;
  }
  return mask;
}

Arguments Parse_Arguments(const std::vector<std::string>& argv) {
  Arguments a;
  // Starts at 1 to pass over the program's own name.
  for (size_t i = 1; i < argv.size(); i++) {
    const std::string& w = argv[i];
    if (w == "-h" || w == "--help") {
      a.help = true;
    } else if (w == "-w" && i + 1 < argv.size() && !argv[i + 1].empty() &&
               argv[i + 1].find_first_not_of("0123456789") == std::string::npos && argv[i + 1].size() <= 19) {
      // Nineteen digits always fit in 64 bits, so stoull can't throw here. A -w without a number
      // after it falls through to unknown, and the next word is then judged by itself.
      a.window = std::stoull(argv[++i]);
    } else if (w.size() > 2 && w.compare(0, 2, "-w") == 0 && w.find_first_not_of("0123456789", 2) == std::string::npos &&
               w.size() <= 21) {
      a.window = std::stoull(w.substr(2));
    } else if (!w.empty() && w[0] == '-') {
      a.unknown.push_back(w);
    } else {
      a.file = w;
    }
  }
  return a;
}

void Startiva_Log(messages::Severity severity, const std::string& text, const std::string& more) {
  std::string line = text + more;
  if (line.size() > 255) {
    // line[255] is the first byte to go. If it continues a UTF-8 character, the cut moves back to
    // that character's lead byte: a two-byte character at 254 and 255 leaves 254 bytes.
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) cut--;
    line.resize(cut);
  }
  TNSMessage("Startiva: ", line.c_str(), messages::Store_Kind(severity));
}

const char* Program_Name(int choice) { return choice == 2 ? "scrivon" : "corvane"; }
const char* Program_Title(int choice) { return choice == 2 ? "Scrivon" : "Corvane"; }

// notFound tells a missing program from one that was found but failed to start. True means that
// the start succeeded, not that the editor could open the file.
bool Launch_Editor(const std::string& file, int choice, std::string& shown, std::string& error, bool& notFound) {
  notFound = false;
  const char* found = TNSearch("Program", Program_Name(choice));
  if (!found || !found[0] || found[0] == '[' || !platform::FileExists(found)) {
    notFound = true;
    TNSMessage("ERROR: Can't find <Program>", Program_Title(choice), messages::Store_Kind(messages::Severity::Error));
    error = "not found";
    return false;
  }
  // The file is an argument of its own, so blanks and quotes in its name need no escaping. The
  // quoted text in shown is for display and the log, and is not what gets run.
  const std::vector<std::string> argv = {found, file};
  shown = '"';
  shown += found;
  shown += "\" \"";
  shown += file;
  shown += '"';
  TNSMessage("INFO: Running ", shown.c_str(), messages::Store_Kind(messages::Severity::Info));
  platform::SpawnOptions options;
  // The editor outlives the launcher and its terminal.
  options.newSession = true;
  platform::ChildProcess child;
  if (!platform::Spawn(argv, options, child, error)) return false;
  platform::Process_Close(child);
  return true;
}

}  // namespace startiva
