/*
 * Fetches a document over HTTP or HTTPS into a file, and holds the helpers for server name,
 * document names and folders. wxGet loads libcurl on first need and writes to a ".part" file
 * through callbacks that share one Transfer. Only a complete download with status 200 is renamed
 * to the final path, so a failed one leaves an existing file there untouched.
 */
#include "docurra/download.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Parvex.h"
#include "docurra/log.h"

namespace docurra {

// Maps received bytes onto the range from..to: 50 of 200 bytes on 0..100 gives 25. An unknown size
// stays at from, and more bytes than expected stay at to. The product is formed in 64 bits before
// the division, which would otherwise round to 0.
int Progress_Value(int from, int to, int64_t total, int64_t expected) {
  if (expected <= 0 || total <= 0) return from;
  if (total >= expected) return to;
  return from + static_cast<int>(static_cast<int64_t>(to - from) * total / expected);
}

namespace {

// Shared by wxGet and both callbacks. The two flags keep the reason for an abort, which libcurl's
// result code alone does not tell.
struct Transfer {
  FILE* file = nullptr;
  int64_t total = 0;
  int64_t expected = 0;
  const Progress* progress = nullptr;
  bool stopped = false;
  bool tooLarge = false;
};

// Returning a number other than n makes libcurl end the transfer with an error, which is how the
// size limit, a failed write and the user's stop all take effect.
size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before writing, so the file cannot pass the limit even when the server announces no
  // size.
  if (t->total + static_cast<int64_t>(n) > kMaxDownload) {
    t->tooLarge = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, t->file) != n) return 0;
  t->total += static_cast<int64_t>(n);
  if (t->progress && *t->progress && !(*t->progress)(Progress_Value(0, 100, t->total, t->expected))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Called by the transfer about once a second even while no bytes come, so that a stalled
// server does not keep the user from stopping it.
int Tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer; the stopped flag lets wxGet report this as the user's
  // choice and not as an error.
  auto* t = static_cast<Transfer*>(user);
  if (t->progress && *t->progress && !(*t->progress)(Progress_Value(0, 100, t->total, t->expected))) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

// libcurl, loaded at the first download: the window starts without its chain of some twenty-five
// libraries (TLS, Kerberos, LDAP, SSH ...), whose loading and symbol lookups would slow every
// start of a program that mostly never downloads.
struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  bool ready = false;
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Loads and binds once. A failure is kept for the rest of the run, so later downloads fail without
// another attempt. The library stays open because the stored pointers lead into it.
const CurlApi& Curl() {
  static const CurlApi api = [] {
    CurlApi a;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return a;
    // The chain stops at the first missing symbol, so global_init is called only after every
    // function has been found.
    a.ready = Bind(library, "curl_global_init", a.global_init) && Bind(library, "curl_easy_init", a.easy_init) &&
              Bind(library, "curl_easy_setopt", a.easy_setopt) && Bind(library, "curl_easy_perform", a.easy_perform) &&
              Bind(library, "curl_easy_getinfo", a.easy_getinfo) &&
              Bind(library, "curl_easy_cleanup", a.easy_cleanup) &&
              Bind(library, "curl_easy_strerror", a.easy_strerror) && a.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return a;
  }();
  return api;
}

}  // namespace

// On failure, result.error holds the message that is also shown, and the partial file is removed.
// The call blocks until the transfer ends; progress returning false stops it.
Download_Result wxGet(const std::string& address, const std::string& path, int64_t expected,
                      const Progress& progress, long timeoutSeconds) {
  Download_Result result;
  const CurlApi& api = Curl();
  CURL* curl = api.ready ? api.easy_init() : nullptr;
  if (!curl) {
    result.error = "ERROR: wxGet can't initialize - " + address;
    TNSMessage("Docurra: ", result.error.c_str(), 5);
    return result;
  }
  // The partial file lies in the same folder as the target, so the final rename stays within one
  // file system.
  const std::string part = path + ".part";
  Transfer t;
  t.expected = expected;
  t.progress = &progress;
  t.file = std::fopen(part.c_str(), "wb");
  if (!t.file) {
    result.error = "ERROR: wxGet can't create file: " + part;
    TNSMessage("Docurra: ", result.error.c_str(), 5);
    api.easy_cleanup(curl);
    return result;
  }
  char curlError[CURL_ERROR_SIZE] = "";
  api.easy_setopt(curl, CURLOPT_URL, address.c_str());
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Lets libcurl refuse a file whose announced size is too large; Write enforces the same limit on
  // the bytes that arrive.
  api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownload));
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  api.easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  // Together with the next option this gives up when less than one byte per second arrives for 60
  // seconds.
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals for its timeouts, which could disturb other threads.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Tick);
  api.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Without this, libcurl leaves progress reporting off and would not call Tick.
  api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  api.easy_setopt(curl, CURLOPT_USERAGENT, "Varnel-Docurra/5.0");
  const CURLcode code = api.easy_perform(curl);
  // Must precede easy_cleanup, which destroys the handle that holds the status.
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  api.easy_cleanup(curl);
  // Closing flushes buffered data, so a full disk may show up only here; success therefore
  // requires it as well.
  const bool closed = std::fclose(t.file) == 0;
  if (code == CURLE_OK && closed && result.status == 200) {
    if (std::rename(part.c_str(), path.c_str()) == 0) {
      result.ok = true;
      result.bytes = t.total;
      if (progress) progress(100);
      return result;
    }
    result.error = "ERROR: wxGet can't create file: " + path + " (" + std::strerror(errno) + ")";
  } else if (t.stopped) {
    result.error = "INFO: download stopped: " + address;
  } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = "ERROR: wxGet: document larger than 256 MiB: " + address;
  } else if (code != CURLE_OK) {
    result.error = "ERROR: wxGet can't initialize stream for " + address + " (" +
                   (curlError[0] ? curlError : api.easy_strerror(code)) + ")";
  } else {
    result.error = "ERROR: wxGet: status " + std::to_string(result.status) + " for " + address;
  }
  std::remove(part.c_str());
  TNSMessage("Docurra: ", result.error.c_str(), t.stopped ? 3 : 5);
  return result;
}

// Reads the variable once and keeps it for the run; an unset one gives an empty string. Trailing
// slashes are removed so that a path can be joined with a single one.
std::string Get_DocServer() {
  static const std::string server = [] {
    const char* v = TNSVar("DOCSERVER");
    std::string s = v ? v : "";
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }();
  return server;
}

// Accepts relative names with '/' as separator and no empty, "." or ".." part: "a/b.pdf" and
// "a..b" pass, while "/a", "a//b" and "a/../b" do not.
bool Safe_Document_Name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  // Read as unsigned, UTF-8 bytes above 127 pass; as signed values they could be negative and fall
  // under the limit of 32.
  for (unsigned char c : name)
    if (c < 32 || c == 127) return false;
  size_t start = 0;
  // The bound includes the size itself, so a name ending in '/' yields one more, empty part and is
  // refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Creates the folders from the top down: "/a/b/c.pdf" makes "/a" and then "/a/b", readable by the
// owner alone. A path with no folder, or directly below the root, needs nothing.
bool Make_Parent_Dirs(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  for (size_t at = 1; at <= slash; ++at) {
    if (at != slash && path[at] != '/') continue;
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // mkdir also reports EEXIST when the name belongs to a plain file, so the last folder is checked
  // to be a directory.
  return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace docurra
