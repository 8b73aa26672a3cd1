// vrptool: reads and writes the package manager's files from the command line.
//
// Exit codes: 0 done, 1 the input failed (with a message), 2 bad usage.  The setup log goes to
// standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include "makers.h"
#include "platform/msgbox.h"
#include "vrp/archive.h"
#include "vrp/crc.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/lsr.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"
#include "vrp/wget.h"

namespace {

// Goes to standard error with exit code 2 after bad usage, and to standard output with exit code 0
// when help was asked for.
const char* kUsage =
    "usage: vrptool COMMAND ...\n"
    "  crc FILE                          CRC-32 of the file as the index writes it, and its size\n"
    "  index [-c SETUP.INI] [--running] INDEX\n"
    "                                    the package table, bases and fixed list of an index\n"
    "                                    (--running: critical lines count)\n"
    "  ini [--disk] FILE SECTION [KEY]   a value, or the keys of a section, one a line\n"
    "  groups INI [-c SETUP.INI] [-i INDEX]\n"
    "                                    the setup groups of a group description\n"
    "  kib N                             a size in KiB as the dialogs show it\n"
    "  lsr FOLDER                        writes FOLDER/ls-R\n"
    "  module FILE [--yes]               checks an installation module and lists its members\n"
    "                                    (questions are answered No unless --yes)\n"
    "  list [--tar] FILE                 the file entries of a package: TIME SIZE NAME\n"
    "  cat [--tar] FILE NAME             the bytes of one entry (a packed .pfb rebuilt)\n"
    "  pack [--tar] OUT FOLDER           packs the files below FOLDER (LZMA, the size in the header)\n"
    "  line NAME PATH REVISION FILE [REQUIRES]\n"
    "                                    the index line of package FILE, then the listing of its\n"
    "                                    texmf entries\n"
    "  bundle OUT STUB CONTROL.INI [MEMBER=FILE]...\n"
    "                                    an installation module: the stub, the control INI and the\n"
    "                                    members (PACK for \".vrp\", else FILE)\n"
    "  fetch \"ARGUMENTS\"                 one download as the package manager runs it (one word:\n"
    "                                    the address and -o FILE -s SIZE -t -l LABEL ...); prints\n"
    "                                    its status, CRC, bytes received and the memory reply\n"
    "FILE may name a member of a module as MODULE+MEMBER.\n"
    "  -h                                this text\n";

// A bare file name would name a file of the system folder to the profile reader: the tool means
// the current folder.
std::string Here(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

// Returns the exit code, so that a command can end with "return Usage()" as soon as its arguments
// don't fit.
int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

// The counterpart of Usage for input that failed: it gives exit code 1, and standard output is
// flushed first so that earlier results stay ahead of the message.
int Fail(const std::string& text) {
  fflush(stdout);
  fprintf(stderr, "vrptool: %s\n", text.c_str());
  return 1;
}

// Appends to data without clearing it, so the caller passes an empty string. A false result after
// a read error can leave a part of the file in it.
bool ReadWhole(const std::string& path, std::string& data) {
  FILE* in = fopen(path.c_str(), "rbe");
  if (!in) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

int Crc(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  FILE* in = fopen(args[0].c_str(), "rbe");
  if (!in) return Fail("can't open '" + args[0] + "'");
  // The starting value for a file without bytes. The loop passes the last result back in, so the
  // file is summed in pieces and needs no more memory than the buffer.
  uint32_t crc = vrp::CRC32_Update(0, nullptr, 0);
  unsigned long long size = 0;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    crc = vrp::CRC32_Update(crc, buffer, n);
    size += n;
  }
  // The stream's error state has to be taken before fclose, after which the stream may not be
  // used.
  bool bad = ferror(in);
  fclose(in);
  if (bad) return Fail("can't read '" + args[0] + "'");
  char text[16];
  vrp::Format_Index_CRC(crc, text);
  printf("%s %llu\n", text, size);
  return 0;
}

int IndexCommand(const std::vector<std::string>& args) {
  std::string index;
  for (size_t i = 0; i < args.size(); i++) {
    // The options go straight into the library's shared settings, which is why the index is loaded
    // after the loop. A "-c" in last place has no value, falls through to the name test, fails
    // there because of its '-', and ends in the usage text.
    if (args[i] == "-c" && i + 1 < args.size()) vrp::Setup().controlIni = Here(args[++i]);
    else if (args[i] == "--running") vrp::Index().criticalAllowed = true;
    else if (index.empty() && args[i][0] != '-') index = args[i];
    else return Usage();
  }
  // Also catches an empty argument, which passes the name test but leaves index empty.
  if (index.empty()) return Usage();
  vrp::Setup().indexPath = index;
  int result = vrp::Load_TEXMFNET_Index();
  // A negative result means failure; other results go on to the output and appear in its last
  // line.
  if (result < 0) return Fail("can't open index '" + index + "'");
  const vrp::Package_Index& ix = vrp::Index();
  for (const auto& p : ix.packages) {
    char crc[16];
    vrp::Format_Index_CRC(p.crc, crc);
    printf("pkg %s|%s|%d|%d|%d|%g|%d|%s|%d|%s|%s\n", p.name.c_str(), p.path.c_str(), p.mark, p.revision, p.installed,
           p.size, p.archiveSize, crc, p.listingOffset, p.requiresList.c_str(), p.sha256.c_str());
  }
  for (int i = 0; i < vrp::kBaseSlots; i++) printf("base %d %s\n", i, ix.bases[i].c_str());
  printf("current %s\n", ix.currentBase.c_str());
  for (const auto& f : ix.fixed) printf("fixed %s %d\n", f.first.c_str(), f.second);
  printf("result %d\n", result);
  return 0;
}

int Ini(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  // --disk is filtered out wherever it stands, so the remaining arguments keep their positions:
  // file, section and, if given, key.
  bool disk = false;
  for (const auto& a : given) {
    if (a == "--disk") disk = true;
    else args.push_back(a);
  }
  if (args.size() < 2 || args.size() > 3) return Usage();
  std::string file = Here(args[0]);
  if (!disk) {
    std::string text;
    if (!ReadWhole(file, text)) return Fail("can't read '" + file + "'");
    // The text is registered under a name made from "memory+" and the path, and the reader below
    // is given that same name. With --disk the plain path is passed, so both ways of reading a
    // profile can be compared on one file.
    file = "memory+" + file;
    vrp::Add_Memory_Text(file, text);
  }
  // Two bytes longer than the size passed to the reader; being zero, they end the text even when
  // the reader fills its part completely.
  std::vector<char> out(65536 + 2, 0);
  // A null key asks for the names of the section's keys. They come back as one zero-separated
  // list, which is why the output below has two branches.
  const char* key = args.size() == 3 ? args[2].c_str() : nullptr;
  size_t n = vrp::Read_Profile_String(args[1].c_str(), key, "", out.data(), 65536, file);
  if (key) {
    printf("%s\n", std::string(out.data(), n).c_str());
  } else {
    for (const auto& k : vrp::Split_Zero_List(out.data(), n)) printf("%s\n", k.c_str());
  }
  // The count as the reader returned it, which tells an empty result from a blank line and shows
  // when the buffer was filled.
  printf("length %zu\n", n);
  return 0;
}

int Groups(const std::vector<std::string>& args) {
  std::string ini;
  for (size_t i = 0; i < args.size(); i++) {
    // As in IndexCommand, options are stored in the shared settings first and used after the loop.
    // The INI path goes through Here; the index path is kept as given.
    if (args[i] == "-c" && i + 1 < args.size()) vrp::Setup().controlIni = Here(args[++i]);
    else if (args[i] == "-i" && i + 1 < args.size()) vrp::Setup().indexPath = args[++i];
    else if (ini.empty() && args[i][0] != '-') ini = Here(args[i]);
    else return Usage();
  }
  if (ini.empty()) return Usage();
  // The index is optional: without -i the path is empty and the load is skipped. When there is
  // one, it is loaded before the group description.
  if (!vrp::Setup().indexPath.empty() && vrp::Load_TEXMFNET_Index() < 0)
    return Fail("can't open index '" + vrp::Setup().indexPath + "'");
  vrp::Load_Group_Description(ini);
  printf("title %s\n", vrp::Installation_Title().c_str());
  for (const auto& g : vrp::Group_Table())
    printf("group %s|%s|%s|required=%d|complete=%d|selected=%d|update=%d\n", g.section.c_str(), g.component.c_str(),
           g.packages.c_str(), g.required, g.complete, g.selected, g.update);
  for (const auto& p : vrp::Index().packages)
    printf("pkg %s|%s|%d|%d|%d|%g\n", p.name.c_str(), p.path.c_str(), p.mark, p.revision, p.installed, p.size);
  printf("selected %lld\n", static_cast<long long>(vrp::Selected_Size_KiB()));
  return 0;
}

int Kib(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  char* end = nullptr;
  long long n = strtoll(args[0].c_str(), &end, 10);
  // An empty argument has to be tested by itself, since strtoll then stops at the terminator and
  // *end looks fine. "12x" stops at the x and is refused, as are negative numbers.
  if (!*args[0].c_str() || *end || n < 0) return Usage();
  printf("%s\n", vrp::Format_KiB(n));
  return 0;
}

// Set by Module for --yes and read by Answer, which the library reaches through the message box
// hook and which therefore can't be given the choice as a parameter.
bool g_yes = false;

// Takes the place of message boxes, so no command waits for a user. The text goes to standard
// error; a question yields 1 for Yes or 0 for No, and a plain message yields 1.
int Answer(const char* text, const char* caption, int yesNo, int, int) {
  fprintf(stderr, "%s: %s\n", caption, text);
  return yesNo ? (g_yes ? 1 : 0) : 1;
}

int Module(const std::vector<std::string>& args) {
  std::string file;
  for (const auto& a : args) {
    if (a == "--yes") g_yes = true;
    else if (file.empty()) file = a;
    else return Usage();
  }
  if (file.empty()) return Usage();
  // The result is kept and not acted on at once: the members in the table are printed even when
  // the check failed, and the exit code reports the failure.
  int ok = vrp::Open_Source_Archive(file);
  for (const auto& m : vrp::Module().members)
    printf("member %s %lld %d %x %d\n", m.name.c_str(), static_cast<long long>(m.offset), m.size, m.crc, m.kind);
  if (!vrp::Module().stubName.empty()) printf("stub %s\n", vrp::Module().stubName.c_str());
  if (!vrp::Module().controlIni.empty()) printf("control %s\n", vrp::Module().controlIni.c_str());
  return ok ? 0 : 1;
}

// A package: a file of its own, or a member of a module (MODULE+MEMBER).
struct Source {
  // Owned by this struct and closed by its destructor, which covers the early returns of Entries.
  // Pass a Source by reference, because a copy would close the same file twice.
  FILE* file = nullptr;
  int64_t size = 0;
  ~Source() {
    if (file) fclose(file);
  }
};

bool OpenSource(const std::string& given, Source& source, std::string& error) {
  struct stat st;
  size_t plus = given.find_last_of('+');
  // An existing path wins over the module form, so a package whose own name contains '+' can still
  // be opened. Otherwise the last '+' splits the name: dir/a+b.bin+c.vrp means member c.vrp of
  // dir/a+b.bin.
  if (stat(given.c_str(), &st) == 0 || plus == std::string::npos) {
    source.file = fopen(given.c_str(), "rbe");
    // The size comes from the opened file and not from the earlier stat by name, so it belongs to
    // the file that will be read.
    if (!source.file || fstat(fileno(source.file), &st) != 0) {
      error = "can't open '" + given + "'";
      return false;
    }
    source.size = st.st_size;
    return true;
  }
  std::string module = given.substr(0, plus);
  if (!vrp::Open_Source_Archive(module)) {
    error = "'" + module + "' is no sound installation module";
    return false;
  }
  source.file = fopen(module.c_str(), "rbe");
  int32_t size = 0;
  // The full MODULE+MEMBER text is passed on, not just the member's name. On success the file
  // stands at the member, and source.size is the member's size and not the module's.
  if (!source.file || !vrp::Seek_Member(source.file, given, size)) {
    error = "PROBLEM: I Can't find in archive the file: " + given;
    return false;
  }
  source.size = size;
  return true;
}

bool OpenStream(Source& source, vrp::Package_Stream& stream, std::string& error) {
  // For a member of a module this is not 0. The magic test reads from the file, so the position is
  // kept and restored before the stream is opened.
  int64_t at = ftello(source.file);
  bool gzip = vrp::Has_GZIP_Magic(source.file);
  fseeko(source.file, at, SEEK_SET);
  // The compression is chosen by content, so a file's name plays no part here; whether the entries
  // are tar or own form is up to --tar.
  if (!vrp::Open_Package_Stream(stream, source.file, source.size, gzip ? vrp::kStreamGzip : vrp::kStreamLzma)) {
    error = "the package stream can't be opened";
    return false;
  }
  return true;
}

// Reads and drops n bytes of the stream.
bool Skip(vrp::Package_Stream& stream, int64_t n) {
  char piece[65536];
  while (n > 0) {
    // The last piece is cut to what remains: 150000 bytes are read as 65536, 65536 and 18928. A
    // shorter read than asked for means the stream ended early.
    long want = n < static_cast<int64_t>(sizeof piece) ? static_cast<long>(n) : static_cast<long>(sizeof piece);
    if (vrp::Read_Package_Stream(stream, piece, want) != want) return false;
    n -= want;
  }
  return true;
}

// Serves both list and cat, because each has to step through the entries from the front. List
// prints the files and drops their data; cat drops entries until the wanted one, copies it and
// returns.
int Entries(const std::vector<std::string>& given, bool cat) {
  std::vector<std::string> args;
  bool tar = false;
  for (const auto& a : given) {
    if (a == "--tar") tar = true;
    else args.push_back(a);
  }
  if (args.size() != (cat ? 2u : 1u)) return Usage();
  Source source;
  // Declared after source and so destroyed before it, while the file it reads from is still open.
  vrp::Package_Stream stream;
  std::string error;
  if (!OpenSource(args[0], source, error) || !OpenStream(source, stream, error)) return Fail(error);
  std::string wanted;
  if (cat) {
    // Entry names use '\', so tex/a.tex on the command line is turned into tex\a.tex. The
    // comparison below then has to match exactly, including case.
    wanted = args[1];
    for (char& c : wanted)
      if (c == '/') c = '\\';
  }
  // Taken before the first entry is read, since the copy functions want the stream's beginning
  // together with the package's size.
  int64_t start = stream.start;
  for (;;) {
    vrp::Package_Entry e;
    int r = tar ? vrp::Read_Tar_Entry(stream, e) : vrp::Read_Own_Entry(stream, e);
    if (r == vrp::kEntryEnd) break;
    if (r == vrp::kEntryInvalid) return Fail("invalid entry in the package");
    // A folder is never taken, even if its name matches. When a name occurs twice, the first entry
    // is the one copied.
    bool take = cat && !e.folder && e.name == wanted;
    if (!cat && !e.folder) printf("%u %lld %s\n", e.time, static_cast<long long>(e.length), e.name.c_str());
    if (take) {
      size_t n = e.name.size();
      // The ending is compared without regard to case, so A.PFB is rebuilt as well.
      bool font = n >= 4 && strcasecmp(e.name.c_str() + n - 4, ".pfb") == 0;
      int ok = font ? vrp::Copy_Font_Member(stream, start, source.size, e.length, stdout)
                    : vrp::Copy_Member(stream, start, source.size, e.length, stdout);
      // The copy may still sit in stdout's buffer; flushing here lets a full disk or a closed pipe
      // be reported as a write failure.
      if (ok && fflush(stdout) != 0) return Fail("can't write the standard output");
      return ok ? 0 : Fail("can't copy '" + e.name + "'");
    }
    // The data comes before the padding, and both have to be passed to reach the next tar header.
    // The padding depends on the entry's length.
    if (!Skip(stream, e.length)) return Fail("the package ends inside '" + e.name + "'");
    if (tar && !vrp::Skip_Tar_Padding(stream, e.length)) return Fail("the package ends inside its padding");
  }
  // Reaching the end means cat found nothing, while for list it is the normal finish; a package
  // without entries lists nothing and succeeds.
  if (cat) return Fail("no entry '" + args[1] + "' in the package");
  return 0;
}

int Pack(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  bool tar = false;
  for (const auto& a : given) {
    if (a == "--tar") tar = true;
    else args.push_back(a);
  }
  // Checked after --tar is taken out, so the option may stand before, between or after the two
  // paths.
  if (args.size() != 2) return Usage();
  return Pack_Folder(args[0], args[1], tar);
}

int Line(const std::vector<std::string>& args) {
  if (args.size() != 4 && args.size() != 5) return Usage();
  char* end = nullptr;
  long revision = strtol(args[2].c_str(), &end, 10);
  // The number must use up the complete argument, so "7a" and an empty string are bad usage and
  // don't become 7 or 0.
  if (!*args[2].c_str() || *end) return Usage();
  return Index_Line(args[0], args[1], static_cast<int>(revision), args[3], args.size() == 5 ? args[4] : "");
}

int Bundle(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  std::vector<std::pair<std::string, std::string>> members;
  // The first three arguments are output, stub and control INI. Members are optional, so a module
  // with nothing but its control INI can be made.
  for (size_t i = 3; i < args.size(); i++) {
    // Split at the first '=': a.vrp=b=c gives member a.vrp and file b=c. A path may thus contain
    // '=', a member name may not.
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) return Usage();
    members.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
  }
  return Bundle_Module(args[0], args[1], args[2], members);
}

int Lsr(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  std::string folder = args[0];
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes are gone by now, so texmf// gives texmf/ls-R; the loop spares the last
  // character, which keeps "/" from becoming empty.
  if (vrp::Generate_LsR(folder + "/ls-R") != 0) return Fail("can't write '" + folder + "/ls-R'");
  return 0;
}

// Shows the display's lines as the console does, one for each change of the transferred text.
class Fetch_View : public vrp::Download_View {
 public:
  void Begin(const std::string& name) override { fprintf(stderr, "Downloading: %s\n", name.c_str()); }
  void Progress(int64_t position, const std::string& transferred) override {
    // The position may advance while the rounded text stays the same, and such calls print
    // nothing. An empty first text is dropped too, because last_ starts empty.
    if (transferred == last_) return;
    last_ = transferred;
    fprintf(stderr, "Transfered: %s (%lld)\n", transferred.c_str(), static_cast<long long>(position));
  }
  void End() override {}

 private:
  std::string last_;
};

int Fetch(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  Fetch_View view;
  // The library holds a pointer to this local object during the transfer, so it has to be taken
  // back before the function returns.
  vrp::Set_Download_View(&view);
  int status = vrp::WGet(args[0]);
  vrp::Set_Download_View(nullptr);
  printf("status %d\ncrc %x\nbytes %lld\nreply\n", status, vrp::Download_CRC(),
         static_cast<long long>(vrp::Download_Received()));
  // Written by length and not as a string, so a reply with zero bytes comes out complete.
  fwrite(vrp::Download_Buffer(), 1, vrp::Download_Buffer_Length(), stdout);
  return status == vrp::kWGetDone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The log and the message box hook are set before a command runs, because library calls made by
  // the commands may use either.
  vrp::Set_Setup_Log(stderr);
  platform::SetMessageBoxHook(Answer);
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // Help is honoured in any position and before the command name is checked, so an unknown command
  // with -h still prints the text and returns 0.
  for (const auto& a : args)
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
  int result;
  if (command == "crc") result = Crc(args);
  else if (command == "index") result = IndexCommand(args);
  else if (command == "ini") result = Ini(args);
  else if (command == "groups") result = Groups(args);
  else if (command == "kib") result = Kib(args);
  else if (command == "lsr") result = Lsr(args);
  else if (command == "module") result = Module(args);
  else if (command == "pack") result = Pack(args);
  else if (command == "line") result = Line(args);
  else if (command == "bundle") result = Bundle(args);
  else if (command == "list") result = Entries(args, false);
  else if (command == "cat") result = Entries(args, true);
  else if (command == "fetch") result = Fetch(args);
  else return Usage();
  // Output that could not be written is a failure, not a result.
  if (fflush(stdout) != 0 && result == 0) return Fail("can't write the standard output");
  // Reached when the output was flushed, or when the command had already failed; in the second
  // case its own exit code is kept.
  return result;
}
