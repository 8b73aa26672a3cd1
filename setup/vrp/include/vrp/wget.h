// The package manager's own downloader: one address per call, given as an argument string like
// a command line, into a file (keeping the CRC-32 of its bytes) or into a 4,096-byte memory
// reply.  It links platform_http (libcurl); the library `vrp_wget`.
//
// Arguments: the address (a word not starting with '-', the last one wins), "-l<label>",
// "-s<expected size>", "-n" (no cache: accepted), "-t" (after a failure, retry once with the
// address's first ".com" turned into ".net", silently), "-m<id>", "-M<id>" (the parent's command
// and its notice of failures), "-w<window>", "-a" (start at once), "-o<file>" (empty: memory).
// Words are split at blanks and control characters; a word starting with a double quote or an
// apostrophe runs to the next one of the same kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vrp {

// The display of a running download (the windows or the console give one).  Its calls come from
// the downloader's worker thread.
class Download_View {
 public:
  virtual ~Download_View() = default;
  // The download's name: the label, or "<last part> from <host>".
  virtual void Begin(const std::string& name) = 0;
  // The progress position (percent of the expected size, or the count itself when the size is
  // unknown) and the text "%d KB of %d KB" or "%d KB".
  virtual void Progress(int64_t position, const std::string& transferred) = 0;
  virtual void End() = 0;
  // Runs on the caller's thread while the worker transfers, until `done` is set (the windows
  // handle their events meanwhile); by default the caller just waits.
  virtual void Wait(const std::atomic<bool>& done) { (void)done; }
};

// The view of the following calls; null (the start) shows nothing.
void Set_Download_View(Download_View* view);

// The downloader's error box: the two texts joined and cut to 255 characters, caption
// "Downloading Error", through platform::MessageBox (the program's one seam for boxes).
int Setup_Message(const std::string& text, const std::string& second = {});

// Outcomes of WGet.
enum : int { kWGetDone = 0, kWGetFailed = 1, kWGetNoDownload = 2, kWGetCancelled = 3 };

// The CRC-32 of the bytes written to the output file in the last attempt.
uint32_t Download_CRC();
// The memory reply (at most 4,096 bytes, terminated) and the bytes received in all.
const char* Download_Buffer();
size_t Download_Buffer_Length();
int64_t Download_Received();

// Runs one download and returns its outcome.  `integrityKnown`: the caller checks the file
// against a SHA-256 afterwards (plain http from other hosts than loopback is then allowed).
// A failed or cancelled download leaves no output file.
int WGet(const std::string& arguments, bool integrityKnown = false);

// The cancel request: the running download ends at its next step (any thread, a signal too).
void WGet_Cancel();

// "<last part> from <host>" as the view shows an address (the host cut to 20 characters and
// "..."); an address without "://" whole.
std::string Download_Name(const std::string& url);

}  // namespace vrp
