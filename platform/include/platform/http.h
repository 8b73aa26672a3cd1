// Fetching one address over HTTP or HTTPS (libcurl's easy interface): a library of its own,
// platform_http, so that only the programs that download link libcurl.
//
// The rules hold for every transfer: only "http" and "https", certificates and host names always
// verified, at most 5 redirects and none from https to http (each target also passes the
// caller's judge), and an answer of 400 or more fails the transfer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct HttpRequest {
  std::string url;
  std::string agent = "Varnel WGet";
  // The bytes of the final answer, in pieces; false stops the transfer (a failure).
  std::function<bool(const char* bytes, size_t count)> sink;
  // Called as bytes arrive (and now and then while none do) with the count received so far.
  std::function<void(int64_t received)> progress;
  // Asked before every redirect with the absolute target; false refuses it.
  std::function<bool(const std::string& url)> allowRedirect;
  // Set by any thread; the transfer ends at its next step as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // A transfer that receives nothing for this long fails (it never hangs).
  int stallSeconds = 60;
};

enum class HttpOutcome { kDone, kFailed, kCancelled };

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kFailed;
  long status = 0;      // the final HTTP status, 0 when none came
  int64_t received = 0; // bytes of the final answer handed to the sink
  std::string error;    // why it failed, empty when done
};

// Runs one transfer on the calling thread.  Never throws.
HttpResult HttpGet(const HttpRequest& request);

// True when the address starts with "http://" or "https://" (any case).
bool IsHttpAddress(const std::string& url);

}  // namespace platform
