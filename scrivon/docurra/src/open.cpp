/*
 * Turns a document name, with or without a '#' target, into a local file and a way to show it.
 * Open_File takes an absolute path as given, otherwise asks Find_Document, then tries a copy in
 * the local folder and at last downloads one. With a file in hand it prefers a command for a known
 * PDF reader, then a command template from the ini file, then the desktop's default application.
 * Open_Outcome records which route was taken, and with dryRun set the command or path is worked
 * out but nothing is started.
 */
#include "docurra/open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Parvex.h"
#include "docurra/catalogue.h"
#include "docurra/download.h"
#include "docurra/log.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace docurra {

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Cheap test that a PDF is whole, without parsing it: the first six bytes must be "%PDF-1" and the
// last 1024 bytes must contain "startxref". A download that broke off halfway keeps its head but
// loses the tail, so both ends are needed. A file that can't be opened or read gives 0.
int Check_PDF(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  struct stat st;
  if (!f) return 0;
  // The open stream itself is examined, so the type and size belong to the file being read; fopen
  // for reading can succeed on a directory, which is turned away here.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return 0;
  }
  char head[6];
  int ok = std::fread(head, 1, 6, f) == 6 && std::memcmp(head, "%PDF-1", 6) == 0;
  if (ok) {
    // Seeking back further than the start of the file would fail, so a 300-byte file is read
    // whole, while one of 5000 bytes is read from offset 3976.
    const long tail = st.st_size < 1024 ? static_cast<long>(st.st_size) : 1024;
    std::string bytes(static_cast<size_t>(tail), '\0');
    ok = std::fseek(f, -tail, SEEK_END) == 0 && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
         bytes.rfind("startxref") != std::string::npos;
  }
  std::fclose(f);
  return ok;
}

// Returns the folder for downloaded copies without trailing slashes, or an empty string when there
// is none. An expansion that starts with '[' or still contains '$' counts as failed, and Open_File
// then neither looks for a local copy nor downloads one.
std::string Local_Folder() {
  const char* expanded = TNSFind("?<$VARTEX/doc>");
  if (!expanded || !*expanded || *expanded == '[' || std::strchr(expanded, '$')) return {};
  std::string folder = expanded;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Expands a command template in one pass from left to right, then splits the result into argv. '^'
// becomes the file without its extension, '#' the target, '<name>' a looked-up program, and '~'
// makes the next character literal. Text in braces is meant for calls with a target: "view {-p #}
// ^" with target "page=5" keeps "-p page=5", and with no target loses the whole "-p " part.
// Inserted values go through QuoteArgument so that spaces in a path don't split it into two
// arguments.
bool Template_Walk(const std::string& expansion, const std::string& file, const char* target,
                   std::vector<std::string>& argv, std::string& error, std::string* lineOut) {
  std::string line;
  int depth = 0;
  const bool hasTarget = target != nullptr;
  const size_t dot = file.rfind('.');
  // A dot counts only after the last slash: "/a.b/c.pdf" gives "/a.b/c", but "/a.b/c" stays whole.
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the comparison still works.
  const std::string stem = dot == std::string::npos || dot < file.rfind('/') + 1 ? file : file.substr(0, dot);
  for (size_t i = 0; i < expansion.size(); ++i) {
    const char c = expansion[i];
    if (Settings().trace) {
      Log_Message(messages::Severity::Trace, "INFO: templ-sp: ", expansion.c_str() + i);
      Log_Message(messages::Severity::Trace, "INFO: templ-dp: ", line.c_str());
    }
    switch (c) {
      case '^':
        line += platform::QuoteArgument(stem);
        break;
      case '{':
        // The depth moves only when there is no target. With a target it stays 0, so the braces
        // vanish and the text between them is kept.
        if (!hasTarget) ++depth;
        break;
      case '}':
        if (!hasTarget) --depth;
        break;
      case '#':
        if (hasTarget) line += platform::QuoteArgument(target);
        break;
      case '~':
        // Taking the next character here keeps it from the switch, so "~#" puts a plain '#' in the
        // command. A '~' at the very end adds nothing.
        if (depth == 0 && i + 1 < expansion.size()) line.push_back(expansion[++i]);
        break;
      case '<': {
        // With no closing '>' the rest of the template is taken as the name and the walk ends
        // there. An empty name, one over 31 characters, or a lookup result that is empty or starts
        // with '[' adds nothing to the line.
        const size_t close = expansion.find('>', i + 1);
        const std::string name = expansion.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        const char* found = name.size() <= 31 && !name.empty() ? TNSearch("Program", name.c_str()) : nullptr;
        if (found && *found && *found != '[') line += platform::QuoteArgument(found);
        if (close == std::string::npos) i = expansion.size();
        else i = close;
        break;
      }
      default:
        if (depth == 0) line.push_back(c);
    }
  }
  if (lineOut) *lineOut = line;
  // The comma operator stores the message and then yields false, so a template that splits into no
  // words at all is reported as a failure too.
  return platform::SplitCommandLine(line, argv, error) && (!argv.empty() || (error = "empty command", false));
}

// Builds the argument list in the form each known reader expects, chosen by the base name of the
// program. With "page=12" xpdf gets the file and then "12"; with "nameddest=intro" it gets
// "+intro". A known reader whose target is malformed or has no form here simply opens the file. An
// unknown reader gives an empty list, which sends Open_File on to the template.
std::vector<std::string> Viewer_Command(const std::string& program, const std::string& file,
                                        const std::string& target) {
  const std::string name = Base(program);
  const size_t eq = target.find('=');
  const std::string kind = eq == std::string::npos ? "" : target.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : target.substr(eq + 1);
  // Only digits pass as a page, so "page=iv" is ignored rather than handed to the reader as an
  // argument.
  const bool page = kind == "page" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  const bool dest = kind == "nameddest" && !value.empty();
  if (name == "evince") {
    if (page) return {program, "--page-label=" + value, file};
    if (dest) return {program, "--named-dest=" + value, file};
    return {program, file};
  }
  if (name == "okular") {
    if (page) return {program, "--page", value, file};
    if (dest) return {program, file + "#" + value};
    return {program, file};
  }
  if (name == "zathura") {
    if (page) return {program, "--page=" + value, file};
    return {program, file};
  }
  if (name == "qpdfview") {
    if (page) return {program, file + "#" + value};
    return {program, file};
  }
  if (name == "mupdf" || name == "mupdf-gl" || name == "mupdf-x11") {
    if (page) return {program, file, value};
    return {program, file};
  }
  if (name == "xpdf") {
    if (page) return {program, file, value};
    if (dest) return {program, file, "+" + value};
    return {program, file};
  }
  return {};
}

// Returns 1 when a command was built, even if starting it failed or dryRun held it back. It
// returns 0 both on errors and when the default application is used, so a caller tells these apart
// by outcome.accessible and outcome.defaultPath.
int Open_File(const std::string& nameIn, const char* targetIn, const Open_Options& options, Open_Outcome& outcome) {
  outcome = {};
  Log_Message(messages::Severity::Info, "Open document: ", nameIn.c_str());
  std::string name = nameIn;
  // Declared outside the block below because target points into its buffer until the end of the
  // function.
  std::string targetText;
  const char* target = targetIn;
  // The name is split at its first '#' only when the caller gave no target: "a.pdf#page=3" becomes
  // "a.pdf" and "page=3". With an explicit target a '#' stays part of the name.
  if (!target) {
    const size_t hash = name.find('#');
    if (hash != std::string::npos) {
      targetText = name.substr(hash + 1);
      name.erase(hash);
      target = targetText.c_str();
    }
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    Log_Message(messages::Severity::Error, "ERROR: undefined type of file: ", nameIn.c_str());
    return 0;
  }
  const std::string extension = name.substr(dot + 1, 31);
  std::string file;
  if (!name.empty() && name[0] == '/') {
    file = name;
  } else if (std::string found = Find_Document(name); !found.empty()) {
    if (access(found.c_str(), R_OK) != 0) {
      Log_Message(messages::Severity::Error, "ERROR: Not accessible the document: ", name.c_str());
      return 0;
    }
    file = found;
    Log_Message(messages::Severity::Info, "Openning document file: ", file.c_str());
  } else {
    const std::string local = Local_Folder();
    const std::string copy = local.empty() ? "" : local + "/" + name;
    const bool pdf = strcasecmp(extension.c_str(), "pdf") == 0;
    // An existing copy is reused without asking the server, but a PDF must first pass Check_PDF,
    // so a damaged one is fetched again.
    bool good = !copy.empty() && IsFile(copy) && (!pdf || Check_PDF(copy));
    if (!good && !copy.empty()) {
      const std::string server = Get_DocServer();
      if (server.empty()) {
        Log_Message(messages::Severity::Error, "ERROR: No document server (DOCSERVER) to load ", name.c_str());
      } else if (!Safe_Document_Name(name)) {
        Log_Message(messages::Severity::Error, "ERROR: Document name not downloaded: ", name.c_str());
      } else {
        Log_Message(messages::Severity::Trace, "INFO: Loading file to ", copy.c_str());
        Log_Message(messages::Severity::Trace, "INFO: Loading from Document Server: ", server.c_str());
        const std::string address = server + "/" + name;
        Log_Message(messages::Severity::Trace, "INFO: Loading: ", address.c_str());
        if (!Make_Parent_Dirs(copy)) {
          Log_Message(messages::Severity::Error, "ERROR: Can't make the folder of ", copy.c_str());
        } else {
          if (options.downloadBegins) options.downloadBegins(name);
          Log_Message(messages::Severity::Trace, "INFO: Start Loading ...");
          const Download_Result got = wxGet(address, copy, 16777216, options.progress);
          Log_Message(messages::Severity::Trace, "INFO: End Loading ...");
          // Called whether or not the transfer succeeded, so whatever downloadBegins started is
          // always brought to an end.
          if (options.downloadEnds) options.downloadEnds();
          Log_Message(messages::Severity::Trace, "INFO: Checking Loaded file ...");
          // A transfer that reports success isn't enough: an error page stored under a .pdf name,
          // for instance, lacks the PDF header and is refused here.
          good = got.ok && IsFile(copy) && (!pdf || Check_PDF(copy));
        }
      }
    }
    if (good) {
      file = copy;
      Log_Message(messages::Severity::Info, "Openning document file: ", file.c_str());
    } else {
      Log_Message(messages::Severity::Error, "ERROR: Not accessible the document: ", name.c_str());
      return 0;
    }
  }
  outcome.accessible = true;
  Log_Message(messages::Severity::Info, "Openning document type: ", extension.c_str());
  std::vector<std::string> argv;
  if (strcasecmp(extension.c_str(), "pdf") == 0 && target) {
    std::string program;
    // Results above 32 mean success, as in the Windows shell functions; the ShellExecute test
    // further down follows the same convention.
    if (platform::FindExecutable(file, "", program) > 32) {
      Log_Message(messages::Severity::Trace, "PDF Reader: ", program.c_str());
      std::string first = target;
      // Targets built by WordIndex::Read_References list several pages, as in "page=3 7 12 ". A
      // reader can start at only one, so the text is cut at the first space and leaves "page=3".
      first = first.substr(0, first.find(' '));
      argv = Viewer_Command(program, file, first);
    }
  }
  // Reached with an empty argv for other file types, when no target was given, or when no command
  // could be formed for the PDF reader.
  if (argv.empty()) {
    std::string templ;
    platform::Ini_Get(Settings().iniPath, "Extensions", extension.c_str(), templ);
    if (!templ.empty()) {
      if (Settings().trace) Log_Message(messages::Severity::Trace, "INFO: template(*) ", templ.c_str());
      // "%s" (the first two) stands for the root text
      for (int k = 0; k < 2; ++k) {
        const size_t at = templ.find("%s");
        if (at == std::string::npos) break;
        templ.replace(at, 2, Settings().root);
      }
      if (Settings().trace) Log_Message(messages::Severity::Trace, "INFO: template(=) ", templ.c_str());
      std::string error;
      if (!templ.empty() && !Template_Walk(templ, file, target, argv, error))
        Log_Message(messages::Severity::Error, "ERROR: bad command template: ", (templ + " (" + error + ")").c_str());
    }
  }
  if (!argv.empty()) {
    Log_Message(messages::Severity::Info, "Run: ", platform::JoinCommandLine(argv).c_str());
    outcome.run = argv;
    if (!options.dryRun) {
      platform::SpawnOptions spawn;
      spawn.searchPath = true;
      spawn.nullStreams = true;
      spawn.newSession = true;
      platform::ChildProcess child;
      std::string error;
      if (!platform::Spawn(argv, spawn, child, error))
        Log_Message(messages::Severity::Warning, "WARNING: execution failed with error code=", error.c_str());
    }
    return 1;
  }
  Log_Message(messages::Severity::Trace, "INFO: wxLaunchDefaultApplication ", file.c_str());
  outcome.defaultPath = file;
  if (!options.dryRun) {
    platform::ShellRequest request;
    request.file = file;
    if (platform::ShellExecute(request) <= 32)
      Log_Message(messages::Severity::Error, "ERROR: undefined method to open document file: ",
                  (file + (target ? std::string("#") + target : std::string())).c_str());
  }
  return 0;
}

}  // namespace docurra
