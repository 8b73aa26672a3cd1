/*
 * Downloads one URL, given with its options as a command-line style string, into a file or a small
 * memory buffer. WGet resets the shared state, parses the options and runs Worker on its own
 * thread, while the caller waits in the view or in join. Worker calls Attempt once or twice and
 * turns the outcome into a status. Settings, checksum, reply and byte count are plain globals, so
 * calls to WGet must not overlap, and the getters describe the latest call.
 */
#include "vrp/wget.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/msgbox.h"
#include "vrp/address.h"
#include "vrp/crc.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

constexpr size_t kReplyMax = 4096;

struct Settings {
  std::string url;
  std::string label;
  int64_t expected = 0;
  bool useCache = true;
  bool alternateHost = false;
  int64_t commandId = 0;
  bool notify = false;
  // These survive from call to call until set again.
  int64_t parentWindow = 0;
  bool immediateStart = false;
  std::string outputFile = "outfile.net";
};

Settings g_settings;
Download_View* g_view = nullptr;
std::atomic<bool> g_cancel{false};
// Covers only bytes written to a file; a reply kept in memory leaves it 0.
uint32_t g_crc = 0;
char g_reply[kReplyMax + 1] = "";
size_t g_replyLength = 0;
int64_t g_received = 0;

// Out-of-range text is held at the int64_t limits, and text without digits gives 0.
int64_t Decimal(const std::string& text) {
  errno = 0;
  long long v = strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) v = v < 0 ? LLONG_MIN : LLONG_MAX;
  return v;
}

// Quotes count only at the start of a word: "-lMy file" is one word, but -l"My file" breaks at the
// space. Without a closing quote the word takes the rest of the text.
std::vector<std::string> Split_Arguments(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= ' ' || c == 127) {
      i++;
      continue;
    }
    std::string word;
    if (c == '"' || c == '\'') {
      size_t close = text.find(static_cast<char>(c), i + 1);
      if (close == std::string::npos) close = text.size();
      word = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ' && text[end] != 127) end++;
      word = text.substr(i, end - i);
      i = end;
    }
    words.push_back(word);
  }
  return words;
}

void Parse_Arguments(const std::string& arguments) {
  for (const std::string& word : Split_Arguments(arguments)) {
    // A word without '-' is the URL, and a later one replaces an earlier one. Values are joined to
    // their letter: '-s2048' sets expected to 2048, while a bare '-o' empties outputFile and so
    // sends the reply to memory.
    if (word.empty() || word[0] != '-') {
      g_settings.url = word;
      continue;
    }
    std::string value = word.size() > 2 ? word.substr(2) : std::string();
    switch (word.size() > 1 ? word[1] : '\0') {
      case 'l': g_settings.label = value; break;
      case 's': g_settings.expected = Decimal(value); break;
      case 'n': g_settings.useCache = false; break;
      case 't': g_settings.alternateHost = true; break;
      case 'm': g_settings.commandId = Decimal(value); break;
      case 'M':
        g_settings.commandId = Decimal(value);
        g_settings.notify = true;
        break;
      case 'w': g_settings.parentWindow = Decimal(value); break;
      case 'a': g_settings.immediateStart = true; break;
      case 'o': g_settings.outputFile = value; break;
      default: Setup_Message("Unknown argument: ", word);
    }
  }
}

std::string Transferred_Text(int64_t received, int64_t expected) {
  char text[64];
  if (expected > 0)
    snprintf(text, sizeof text, "%lld KB of %lld KB", static_cast<long long>(received / 1024),
             static_cast<long long>(expected / 1024));
  else
    snprintf(text, sizeof text, "%lld KB", static_cast<long long>(received / 1024));
  return text;
}

// One attempt over `url` into `fd` (or memory when it is -1).
platform::HttpResult Attempt(const std::string& url, int fd, bool integrityKnown) {
  platform::HttpResult failed;
  if (!Address_Allowed(url, integrityKnown)) return failed;  // reported already
  platform::HttpRequest request;
  request.url = url;
  request.cancel = &g_cancel;
  // Redirect targets must pass the same check as the first address, or a permitted one could lead
  // on to a refused one.
  request.allowRedirect = [integrityKnown](const std::string& target) {
    return Address_Allowed(target, integrityKnown);
  };
  bool writeFailed = false;
  request.sink = [fd, &writeFailed](const char* bytes, size_t count) {
    if (fd >= 0) {
      size_t done = 0;
      // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
      // from done. The checksum is updated only once the whole block is written.
      while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          writeFailed = true;
          return false;
        }
        done += static_cast<size_t>(n);
      }
      g_crc = CRC32_Update(g_crc, bytes, count);
    } else {
      // Bytes beyond kReplyMax are dropped while the transfer goes on: with 4000 held, a block of
      // 200 adds 96. g_reply has one more byte for the zero.
      size_t room = kReplyMax - g_replyLength;
      size_t take = count < room ? count : room;
      memcpy(g_reply + g_replyLength, bytes, take);
      g_replyLength += take;
      g_reply[g_replyLength] = '\0';
    }
    return true;
  };
  int64_t expected = g_settings.expected;
  request.progress = [expected](int64_t received) {
    g_received = received;
    // The view gets a percentage when the size is known, 512 of 2048 giving 25, and otherwise the
    // raw byte count.
    if (g_view) g_view->Progress(expected > 0 ? received * 100 / expected : received, Transferred_Text(received, expected));
  };
  platform::HttpResult result = platform::HttpGet(request);
  if (writeFailed) result.error = std::string("the file could not be written: ") + strerror(errno);
  return result;
}

int Worker(bool integrityKnown) {
  int fd = -1;
  std::string file = g_settings.outputFile;
  if (!file.empty()) {
    fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A file that cannot be made: the reply goes to memory.
  }
  g_crc = 0;
  std::string url = g_settings.url;
  bool alternate = g_settings.alternateHost;
  int status = kWGetFailed;
  for (;;) {
    platform::HttpResult r = Attempt(url, fd, integrityKnown);
    if (r.outcome == platform::HttpOutcome::kCancelled) {
      status = kWGetCancelled;
      break;
    }
    if (r.outcome == platform::HttpOutcome::kDone) {
      if (g_view) g_view->Progress(100, Transferred_Text(r.received, g_settings.expected));
      status = kWGetDone;
      break;
    }
    size_t com = url.find(".com");
    // Allows one retry, with the first '.com' in the URL turned into '.net'; clearing alternate
    // prevents a third attempt.
    if (alternate && com != std::string::npos) {
      url.replace(com, 4, ".net");
      alternate = false;
      // The first attempt's bytes must go. Truncating alone would leave the write offset where it
      // was, and the new data would follow a gap of zeros.
      if (fd >= 0 && (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0)) {
        Setup_Message("Can't continue to download the file:\n", url);
        break;
      }
      g_crc = 0;
      g_replyLength = 0;
      g_reply[0] = '\0';
      g_received = 0;
      continue;
    }
    if (!alternate && !r.error.empty()) {
      if (r.received == 0)
        Setup_Message("InternetOpenUrl error [" + r.error + "]\nCan't download the file:\n", url);
      else
        Setup_Message("InternetReadFile errorr [" + r.error + "]\nCan't continue to download the file:\n", url);
    }
    Log_Printf("Download of '%s' failed: %s\n", url.c_str(), r.error.c_str());
    break;
  }
  if (fd >= 0) {
    // close can report a write error that came late, so even a finished download may turn into a
    // failure here, and its file is then removed.
    if (close(fd) != 0 && status == kWGetDone) {
      Setup_Message("Can't continue to download the file:\n", url);
      status = kWGetFailed;
    }
    if (status != kWGetDone) unlink(file.c_str());
  }
  return status;
}

}  // namespace

void Set_Download_View(Download_View* view) { g_view = view; }

int Setup_Message(const std::string& text, const std::string& second) {
  std::string joined = (text + second).substr(0, 255);
  return platform::MessageBox(joined.c_str(), "Downloading Error", 0, 0, platform::IconError);
}

uint32_t Download_CRC() { return g_crc; }
const char* Download_Buffer() { return g_reply; }
size_t Download_Buffer_Length() { return g_replyLength; }
int64_t Download_Received() { return g_received; }
void WGet_Cancel() { g_cancel.store(true); }

// Text without '://' is returned whole. Past that test a '/' is sure to exist, so last is valid. A
// host of more than 20 characters is cut to 20 plus '...'.
std::string Download_Name(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t last = url.find_last_of("/\\");
  std::string name = url.substr(last + 1);
  std::string host = url.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/\\"));
  if (host.size() > 20) host = host.substr(0, 20) + "...";
  return name + " from " + host;
}

int WGet(const std::string& arguments, bool integrityKnown) {
  Settings kept = g_settings;
  g_settings = Settings();
  g_settings.parentWindow = kept.parentWindow;
  g_settings.immediateStart = kept.immediateStart;
  g_settings.outputFile = kept.outputFile;
  Parse_Arguments(arguments);
  // A cancel sent before this point is lost; WGet_Cancel affects only the call in progress.
  g_cancel.store(false);
  g_crc = 0;
  g_replyLength = 0;
  g_reply[0] = '\0';
  g_received = 0;
  if (g_settings.url.empty()) return kWGetNoDownload;
  if (g_view) g_view->Begin(g_settings.label.empty() ? Download_Name(g_settings.url) : g_settings.label);
  int status = kWGetNoDownload;
  // The transfer runs on a worker thread, as under the windows; the caller's thread waits.
  std::atomic<bool> done{false};
  std::thread worker([&status, &done, integrityKnown] {
    status = Worker(integrityKnown);
    done.store(true);
  });
  // The view must accept Progress calls from the worker thread while Wait runs on this one.
  if (g_view) g_view->Wait(done);
  // status is a plain int, so it may be read only after join, which makes the worker's write
  // visible here.
  worker.join();
  if (g_view) g_view->End();
  return status;
}

}  // namespace vrp
