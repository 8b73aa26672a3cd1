// quorvel: the bibliography editor.  Its console commands run here, without the GUI library; any
// other words start the window: the program becomes quorvel-window beside it (exec, the same
// process with the same arguments).
#include <errno.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "program.h"
#include "quorvel/bib.h"
#include "quorvel/codepages.h"
#include "quorvel/log.h"
#include "quorvel/parser.h"
#include "quorvel/writer.h"

using namespace quorvel;

namespace {

const char kUsage[] =
    "usage: quorvel --dump FILE.bib...        the model of each file, one record a line\n"
    "       quorvel --save FILE.bib...        load and save each file (a backup is kept)\n"
    "       quorvel --code-pages              the code pages: NAME<TAB>DESCRIPTION\n"
    "       quorvel --code-page NAME          the page's 256 characters: XX U+XXXX\n"
    "       quorvel --encode NAME TEXT        UTF-8 TEXT in the code page, as hexadecimal bytes\n"
    "       quorvel [--dump-windows] [-dDIR] [-wWINDOW[:N][/SERVICE]] [-eCODEPAGE] [-i] FILE...\n"
    "                                         the editor's window on the files (without -dDIR any\n"
    "                                         number of windows; with it, a second start with the\n"
    "                                         same DIR hands its line to the first and ends)\n"
    "       quorvel -h                        this text\n"
    "  --dump-windows  print the window lines, rows, fields, tools and status at exit and on SIGUSR1\n"
    "Exit status: 0 all went well, 1 a file or name failed (the window: it could not start),\n"
    "2 bad usage.\n";

// The stored bytes as one line: backslash, tab, CR, LF and the marks as \\ \t \r \n \x02 \x05,
// every other control byte as \xHH; appended to `out`.
void Escape_To(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  static const auto kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table[0x7F] = table['\\'] = true;
    return table;
  }();
  const char* bytes = text.data();
  size_t run = 0;  // start of the bytes not yet copied that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!kEscaped[c]) continue;
    out.append(bytes + run, i - run);
    run = i + 1;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: {
        const char hex[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out.append(hex, 4);
      }
    }
  }
  out.append(bytes + run, text.size() - run);
}

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  Escape_To(out, text);
  return out;
}

void Start() {
  // The console commands show the log's errors on standard error as well.
  Set_Log_Observer([](const std::string& text, int level) {
    if (level >= 4) fprintf(stderr, "quorvel: %s\n", text.c_str());
  });
  Init_Tables();
  Set_Parser_Program(Parser_Path());
  Register_Ini_Types(Ini_Path_For(Program_Folder() + "quorvel"));
}

// Appends the fields as one tab-separated line, each escaped.
void Line(std::string& out, const char* kind, std::initializer_list<const std::string*> fields) {
  out += kind;
  for (const std::string* f : fields) {
    out += '\t';
    Escape_To(out, *f);
  }
  out += '\n';
}

int Dump(const std::vector<std::string>& files) {
  int status = 0;
  std::string out;
  Load_Bibs(files, [&](const std::string& path, std::unique_ptr<BibFile> bib) {
    if (!bib) {
      out += "file\t" + Escape(path) + "\tfailed\n";
      status = 1;
    } else {
      out += "file\t" + Escape(path) + "\tentries\t" + std::to_string(bib->Entries.size()) + "\tstrings\t" +
             std::to_string(bib->Strings.size()) + "\tcomments\t" + std::to_string(bib->Comments.size()) + "\terrors\t" +
             std::to_string(bib->ErrorCount) + "\twarnings\t" + std::to_string(bib->WarningCount) + "\treadonly\t" +
             (bib->ReadOnly ? "1" : "0") + "\n";
      for (const BibComment& c : bib->Comments) Line(out, "comment", {&c.Text});
      if (!bib->Preamble.empty()) Line(out, "preamble", {&bib->Preamble});
      for (const BibString& s : bib->Strings) Line(out, "string", {&s.Name, &s.Value});
      for (const BibEntry& e : bib->Entries) {
        Line(out, "entry", {&Type_Table()[e.TypeIndex], &e.Key});
        for (const BibField& f : e.Fields) Line(out, "field", {&Field_Table()[f.FieldIndex], &f.Value});
      }
      size_t at = 0;
      while (at < bib->Messages.size()) {
        size_t end = bib->Messages.find("\r\n", at);
        if (end == std::string::npos) end = bib->Messages.size();
        const std::string message = bib->Messages.substr(at, end - at);
        Line(out, "message", {&message});
        at = end + 2;
      }
    }
    fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  });
  return status;
}

int Save(const std::vector<std::string>& files) {
  int status = 0;
  // The files parse at the same time; each is saved as its turn comes.
  Load_Bibs(files, [&](const std::string& path, std::unique_ptr<BibFile> bib) {
    if (!bib) {
      printf("file\t%s\tfailed\n", Escape(path).c_str());
      status = 1;
      return;
    }
    // As the command processor does: a file whose loading reported errors is never written.
    if (bib->ErrorCount > 0) bib->ReadOnly = 1;
    if (!Save_Bib(*bib)) {  // its message is on standard error already
      status = 1;
      return;
    }
    printf("saved\t%s\t%s\n", Escape(path).c_str(), Escape(bib->LastBackup).c_str());
  });
  return status;
}

int CodePages() {
  for (const CodePage* page = Code_Page_Table(); page->Name; ++page) printf("%s\t%s\n", page->Name, page->Description);
  return 0;
}

const CodePage* PageOrError(const char* name) {
  const CodePage* page = Find_Code_Page(name);
  if (!page) fprintf(stderr, "ERROR: Can't select unknown encoding: %s\n", name);
  return page;
}

int ShowCodePage(const char* name) {
  const CodePage* page = PageOrError(name);
  if (!page) return 1;
  for (int b = 0; b < 256; ++b) printf("%02X U+%04X\n", b, page->Map[b]);
  return 0;
}

int Encode(const char* name, const char* text) {
  if (!PageOrError(name)) return 1;
  Select_Encoding(name);
  std::string bytes = To_CodePage(Utf8_Decode(text));
  for (char c : bytes) printf("%02X", static_cast<unsigned char>(c));
  printf("\n");
  return 0;
}

}  // namespace

// The window: this process becomes the window program, its arguments unchanged.
int Window(char** argv) {
  std::string window = Program_Folder() + "quorvel-window";
  execv(window.c_str(), argv);
  fprintf(stderr, "quorvel: the window program %s could not be started: %s\n", window.c_str(), strerror(errno));
  return 1;
}

int main(int argc, char** argv) {
  Run_Parse_Child_If_Asked(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  bool dumpWindows = !args.empty() && args[0] == "--dump-windows";
  if (dumpWindows) args.erase(args.begin());
  // Anything but a console command starts the window (the editor's own words may begin with
  // one '-').
  if (dumpWindows || args.empty() || args[0].rfind("--", 0) != 0) {
    if (args.size() == 1 && args[0] == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    return Window(argv);
  }
  const std::string& command = args[0];
  if (command == "-h" || command == "--help") {
    fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--dump" && !rest.empty()) {
    Start();
    return Dump(rest);
  }
  if (command == "--save" && !rest.empty()) {
    Start();
    return Save(rest);
  }
  if (command == "--code-pages" && rest.empty()) return CodePages();
  if (command == "--code-page" && rest.size() == 1) return ShowCodePage(rest[0].c_str());
  if (command == "--encode" && rest.size() == 2) return Encode(rest[0].c_str(), rest[1].c_str());
  fputs(kUsage, stderr);
  return 2;
}
