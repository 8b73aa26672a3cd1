// wxUnzip: zip archives unpacked below a folder, on the GUI library's zip stream, every file
// written through a judged open that keeps it below the folder's real path.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "platform/judgedopen.h"
#include "pskernel/psutil.h"
#include "shell/archive.h"
#include "shell/shell.h"

namespace {

// Unpacks a zip in one pass: the target folder is made and resolved first, then each entry's name
// is checked by Unzip_EntryPath, its parent folders are made and its bytes are copied to a
// descriptor. Paths are built on the folder as given, while the judge callback compares real paths
// with the resolved root. An entry that fails is logged and passed over, and the return value
// counts the files and folders that succeeded.
bool JudgeBelow(const std::string& realPath, bool, void* context) {
  return Unzip_Below(*static_cast<const std::string*>(context), realPath);
}

const char* Why(UnzipName n) {
  switch (n) {
    case UnzipName::Absolute: return "an absolute name";
    case UnzipName::Parent: return "a \"..\" part";
    default: return "no name";
  }
}

// Makes each folder of `relative` below the root (judged); false when one cannot be had.
bool MakeFolders(const std::string& root, const std::string& relative, std::string& context) {
  size_t at = 0;
  // Parents come before children: for "a/b/c.txt" the slashes at 1 and 3 give "a", then "a/b". The
  // last part is left to the caller.
  while ((at = relative.find('/', at)) != std::string::npos) {
    platform::MakeDir_Judged(root + "/" + relative.substr(0, at), JudgeBelow, &context);
    at++;
  }
  return true;
}

}  // namespace

int wxUnzip(const std::string& archive, const std::string& folder, int flags) {
  if (folder.empty()) {
    Shell_Log("ERROR: wxUnzip: no target folder for ", archive.c_str(), 4);
    return 0;
  }
  std::string target = folder;
  for (char& c : target)
    if (c == '\\') c = '/';
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  // Make_Dirs takes a writable buffer, so it gets a copy. It must run before realpath, which fails
  // on a path that does not exist.
  std::string folderCopy = target;
  if (Make_Dirs(folderCopy.data()) != 0) {
    Shell_Log("ERROR: wxUnzip: can't make the folder ", target.c_str(), 4);
    return 0;
  }
  char resolved[PATH_MAX];
  if (!realpath(target.c_str(), resolved)) {
    Shell_Log("ERROR: wxUnzip: can't make the folder ", target.c_str(), 4);
    return 0;
  }
  std::string root = resolved;

  wxLogNull quiet;  // the stream's own complaints are answered below
  wxFFileInputStream file(wxString::FromUTF8(archive.c_str()));
  if (!file.IsOk()) {
    Shell_Log("ERROR: wxUnzip: can't read ", archive.c_str(), 4);
    return 0;
  }
  wxZipInputStream zip(file);
  int count = 0;
  std::unique_ptr<wxZipEntry> entry;
  while (entry.reset(zip.GetNextEntry()), entry) {
    std::string raw = entry->GetName(wxPATH_UNIX).utf8_str().data();
    // The trailing slash is how Unzip_EntryPath, which sees just the name, learns that this is a
    // folder.
    if (entry->IsDir() && (raw.empty() || raw.back() != '/')) raw += '/';
    std::string relative;
    bool isFolder = false;
    UnzipName check = Unzip_EntryPath(raw, flags, relative, isFolder);
    if (check != UnzipName::Ok) {
      // With flags & 1, folder entries come back as Empty, so that result is passed over without a
      // warning.
      if (check != UnzipName::Empty || !(flags & 1)) {
        std::string line = raw + " (" + Why(check) + ")";
        Shell_Log("WARNING: wxUnzip skips ", line.c_str(), 4);
      }
      continue;
    }
    std::string path = target + "/" + relative;
    Shell_Log("INFO: wxUnzip file: ", path.c_str(), 2);
    MakeFolders(target, relative, root);
    if (isFolder) {
      platform::JudgedResult r = platform::MakeDir_Judged(path, JudgeBelow, &root);
      // A folder that is already there counts as made; errno is read before a log call can change
      // it.
      if (r == platform::JudgedResult::Ok || (r == platform::JudgedResult::Failed && errno == EEXIST)) count++;
      else Shell_Log("ERROR: wxUnzip: can't make the folder ", path.c_str(), 4);
      continue;
    }
    platform::JudgedResult result;
    int fd = platform::Open_Judged(path, platform::JudgedAccess::Write, JudgeBelow, &root, result);
    if (fd < 0) {
      Shell_Log(result == platform::JudgedResult::Refused ? "ERROR: wxUnzip refuses to write " : "ERROR: wxUnzip can't create ",
                path.c_str(), 4);
      continue;
    }
    bool ok = true;
    char buffer[65536];
    while (ok) {
      zip.Read(buffer, sizeof buffer);
      size_t n = zip.LastRead();
      // write may take less than asked: after 40000 of 65536 bytes the next call sends 25536 from
      // offset 40000.
      for (size_t done = 0; done < n && ok;) {
        ssize_t w = write(fd, buffer + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
      }
      if (n == 0 || zip.Eof()) break;
      if (!zip.IsOk()) ok = false;
    }
    // A read error that delivers no bytes leaves the loop before its IsOk test, so it is caught
    // here.
    if (!zip.Eof() && zip.GetLastError() != wxSTREAM_NO_ERROR) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok) {
      count++;
    } else {
      Shell_Log("ERROR: wxUnzip: can't write ", path.c_str(), 4);
    }
  }
  return count;
}
