// Clock readings, files and folders, the program's path and private INI file.
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/errtext.h"
#include "platform/msgbox.h"
#include "platform/system.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

namespace fs = std::filesystem;

namespace {

// Wraps clock, file, folder and program-path services for the kernel. Delete_File and Rename_File
// loop until they succeed or the user declines: the error code becomes text through ErrorText,
// Format builds the question and AskRetry shows it through Message_Box. Make_Dirs creates missing
// parents by recursion. Private_INI starts from Program_Path, and both keep their first answer in
// static storage for later calls.
constexpr const char* kFileCaption = "Lgsigq HbV File Writing Problem";

// The system's text for an error that std::filesystem reported.
const char* ErrorText(const std::error_code& ec) {
  // Last_Error_Text takes no argument, so the code reaches it through errno, whose earlier value
  // is lost.
  errno = ec.value();
  return Last_Error_Text();
}

bool AskRetry(const std::string& question) {
  return Message_Box(question.c_str(), kFileCaption, 1, 0, platform::IconQuestion) == 1;
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

uint32_t Get_Clock(void) {
  using namespace std::chrono;
  // Cut to 32 bits, the reading wraps after about 49.7 days; an unsigned difference of two
  // readings stays right across one wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

float Clock_ms(uint32_t ticks) { return static_cast<float>(ticks); }

int Message_Box(const char* message, const char* caption, int yesNo, int cancel, int icon) {
  return platform::MessageBox(message, caption, yesNo, cancel, icon);
}

int Delete_File(const char* path) {
  for (;;) {
    std::error_code ec;
    if (fs::remove(path, ec)) return 1;
    // remove returns false without an error when nothing is there; a code is set so that the
    // question can give a reason.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!AskRetry(Format("Can't delete file:\n%s\nbecause of %s\n\nDo you want retry ?", path, ErrorText(ec))))
      return 0;
  }
}

int Rename_File(const char* oldPath, const char* newPath) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link can still be renamed. A missing
  // source returns 0 without asking.
  if (!fs::exists(fs::symlink_status(oldPath, ec))) return 0;
  for (;;) {
    ec.clear();
    fs::rename(oldPath, newPath, ec);
    if (ec == std::errc::cross_device_link) {
      // Another file system: copy, then remove the original, as a move across drives does.
      ec.clear();
      // Overwriting also lets a retry succeed when the copy was made but removing the original
      // failed.
      fs::copy_file(oldPath, newPath, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::remove(oldPath, ec);
    }
    if (!ec) return 1;
    if (!AskRetry(Format("Can't rename file:\n%s to %s\nbecause of %s\n\nDo you want retry ?", oldPath, newPath,
                          ErrorText(ec))))
      return 0;
  }
}

// Turns each backslash into a forward slash in place; the length never changes, and null comes
// back as null.
char* To_Backslashes(char* path) {
  if (!path) return path;
  for (char* p = path; *p; p++)
    if (*p == '\\') *p = '/';
  return path;
}

int Make_Dirs(char* path) {
  if (!path || !*path) return 1;
  To_Backslashes(path);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return 0;
  // create_directory also gives false for a folder that already exists, so the second test accepts
  // one made meanwhile by someone else.
  if (fs::create_directory(path, ec) || fs::is_directory(path, ec)) return 0;
  char* slash = strrchr(path, '/');
  if (!slash || slash == path) return 1;
  *slash = 0;
  // The path is cut at its last slash for the recursion and mended afterwards, so the caller's
  // buffer must be writable: "a/b/c" first makes "a/b".
  int parent = Make_Dirs(path);
  *slash = '/';
  if (parent != 0) return parent;
  ec.clear();
  if (fs::create_directory(path, ec) || fs::is_directory(path, ec)) return 0;
  return 1;
}

void Set_Drive(char letter) {
  (void)letter;
  std::error_code ec;
  fs::current_path("/", ec);
}

int Read_BigEndian(FILE* file, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; i++) {
    int c = fgetc(file);
    // Bytes past the end count as zero: reading 4 from a file holding only 01 02 gives 0x01020000.
    value = (value << 8) | static_cast<uint32_t>(c == EOF ? 0 : c);
  }
  return static_cast<int>(value);
}

namespace {

struct ProgramPathText {
  char text[PS_PATH_SIZE];
  ProgramPathText() { snprintf(text, sizeof text, "%s", platform::ProgramPath().c_str()); }
};

}  // namespace

const char* Program_Path(void) {
  static const ProgramPathText path;
  return path.text;
}

const char* Private_INI(void) {
  static std::string result;
  static bool found = false;
  if (found) return result.c_str();
  std::string program = Program_Path();
  size_t slash = program.rfind('/');
  std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A dot in first place is part of the name, not the start of an extension.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash);
  result = name;
  // Climbs from the program's folder to the root: for /opt/bin/prog it tries /opt/bin, /opt and
  // then the empty folder, whose first candidate is /prog.ini. Without a hit the result stays the
  // bare program name.
  for (bool more = slash != std::string::npos; more;) {
    const std::string candidates[2] = {folder + "/" + name + ".ini", folder + "/Varnel/" + name + "/" + name + ".ini"};
    bool hit = false;
    for (const std::string& candidate : candidates) {
      PS_message("Check INI File: ", candidate.c_str());
      if (platform::FileExists(candidate)) {
        result = candidate;
        hit = true;
        break;
      }
    }
    if (hit || folder.empty()) break;
    size_t up = folder.rfind('/');
    folder = up == std::string::npos ? std::string() : folder.substr(0, up);
  }
  PS_message("Private INI file: ", result.c_str());
  found = true;
  return result.c_str();
}
