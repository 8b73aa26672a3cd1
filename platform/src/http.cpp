/*
 * Fetches an http or https address with libcurl and hands the body piece by piece to the request's
 * sink. HttpGet runs one transfer per address and follows redirects itself, so that each target
 * can be judged before it is contacted. The two callbacks share a Transfer with it and note there
 * why they stopped curl, since curl's own result code does not carry the reason. The caller's
 * cancel flag is looked at in both callbacks.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

namespace platform {

namespace {

// Five redirects allow six requests in a row.
constexpr int kMaxRedirects = 5;

struct Transfer {
  const HttpRequest* request;
  CURL* curl;
  int64_t received = 0;
  bool sinkRefused = false;
  bool cancelled = false;
  bool discard = false;  // the body of a redirect
  bool checkedStatus = false;
};

bool Cancel_Requested(const Transfer& t) { return t.request->cancel && t.request->cancel->load(); }

// A return other than n makes curl abort. The status is looked up once, at the first piece of the
// body; a 3xx body is swallowed, so the sink receives nothing from a redirect.
size_t Write_Callback(char* bytes, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t.checkedStatus) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    t.discard = status >= 300 && status < 400;
    t.checkedStatus = true;
  }
  if (Cancel_Requested(t)) {
    t.cancelled = true;
    return 0;
  }
  if (t.discard) return n;
  if (t.request->sink && !t.request->sink(bytes, n)) {
    t.sinkRefused = true;
    return 0;
  }
  t.received += static_cast<int64_t>(n);
  if (t.request->progress) t.request->progress(t.received);
  return n;
}

// curl calls this also while no data flows, so a stalled transfer can be cancelled; a non-zero
// return aborts it.
int Progress_Callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer& t = *static_cast<Transfer*>(user);
  if (Cancel_Requested(t)) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

void Global_Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool IsHttpAddress(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The outcome is assigned only for a finished or cancelled fetch; the other returns leave its
// initial value and set error.
HttpResult HttpGet(const HttpRequest& request) {
  HttpResult result;
  if (!IsHttpAddress(request.url)) {
    result.error = "only http and https addresses are fetched";
    return result;
  }
  Global_Init();
  std::string url = request.url;
  bool wasHttps = strncasecmp(url.c_str(), "https://", 8) == 0;
  for (int hop = 0;; hop++) {
    CURL* curl = curl_easy_init();
    if (!curl) {
      result.error = "the transfer could not be started";
      return result;
    }
    Transfer t{&request, curl};
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are judged one by one below
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A status from 400 up normally becomes CURLE_HTTP_RETURNED_ERROR, which keeps the error page
    // from the sink.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write_Callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Without this curl does not call the progress function.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress_Callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Less than one byte a second for stallSeconds ends the transfer; the total time has no limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallSeconds));
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    // The text belongs to the handle, so it is copied before the cleanup.
    std::string next = location ? location : "";
    curl_easy_cleanup(curl);
    result.status = status;
    result.received = t.received;
    // Tested first, because an abort by a callback also shows up as a curl error.
    if (t.cancelled) {
      result.outcome = HttpOutcome::kCancelled;
      result.error = "cancelled";
      return result;
    }
    if (code != CURLE_OK) {
      if (t.sinkRefused)
        result.error = "the received bytes could not be kept";
      else if (code == CURLE_HTTP_RETURNED_ERROR)
        result.error = "the server answered " + std::to_string(status);
      else
        result.error = *errorText ? errorText : curl_easy_strerror(code);
      return result;
    }
    if (status >= 300 && status < 400 && !next.empty()) {
      if (hop >= kMaxRedirects) {
        result.error = "more than " + std::to_string(kMaxRedirects) + " redirects";
        return result;
      }
      if (!IsHttpAddress(next)) {
        result.error = "redirect to '" + next + "' refused: only http and https are fetched";
        return result;
      }
      bool https = strncasecmp(next.c_str(), "https://", 8) == 0;
      // Compared with the previous hop, not the first: http to https to http is refused at the
      // second redirect.
      if (wasHttps && !https) {
        result.error = "redirect from https to '" + next + "' refused";
        return result;
      }
      if (request.allowRedirect && !request.allowRedirect(next)) {
        result.error = "redirect to '" + next + "' refused";
        return result;
      }
      wasHttps = https;
      url = next;
      continue;
    }
    // Reached by a 3xx without a target, such as 304.
    if (status >= 400 || (status >= 300 && status < 400)) {
      result.error = "the server answered " + std::to_string(status);
      return result;
    }
    result.outcome = HttpOutcome::kDone;
    return result;
  }
}

}  // namespace platform
