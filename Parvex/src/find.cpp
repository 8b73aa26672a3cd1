// TNSFind: the request language.  One text in, one text out: management requests that switch
// the process's search words, variable requests, and searches in the second search mode.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tns.h"

namespace tns {

namespace {

// Parses one request text into a Request and carries it out, answering with text in every case.
// ParseRequest settles the kind from the first characters and the angle brackets; Find then
// dispatches to the management table, the variable expansion, the forgetting of a name or a search
// with kModeFind. FindUntrusted shares the parser but refuses management and recycle requests and
// narrows what a search may name. Section list, make and download settings are process-wide state,
// so scope objects change them for one request and put them back. The exported functions at the
// end answer at once while g_process.base is unset.
constexpr const char* kInvalidFormat = "[Invalid request format]";
constexpr const char* kInvalidCommand = "[invalid TNS management command]";
constexpr const char* kNotFound = "[file not found]";
constexpr const char* kRecycled = "[TNS Cache has been recycled]";
constexpr const char* kWaitPassPrefix = "!WaitPassMSG=";  // matched as a prefix, 13 characters
constexpr const char* kConsolePrefix = "!Console";        // matched as a prefix, 8 characters

// One row of the fixed vocabulary: the text to match, what to do with which value, and the answer.
// With bothModes false only kModeSearch is changed, so "!*Make" leaves the searches made through
// Find as they were.
struct ManagementRequest {
  const char* text;
  ManagementAction action;
  int value;
  bool bothModes;
  const char* reply;
};

// The requests matched whole (without regard to case).
const ManagementRequest kManagement[] = {
    {"!Finish", ManagementAction::Finish, 0, true, "[TNS is Finished NOW]"},
    {"!Trace", ManagementAction::Trace, 1, true, "[TNS trace mode switched ON]"},
    {"!Usage", ManagementAction::Usage, 0, true, "[Usage is printed]"},
    {"!Make", ManagementAction::Make, 0, true, "[AutoMake is enabled]"},
    {"!NoMake", ManagementAction::Make, 1, true, "[AutoMake is disabled]"},
    {"!MakeAlways", ManagementAction::Make, -1, true, "[AutoMake is always enabled]"},
    {"!MakeAlways+", ManagementAction::Make, -2, true, "[AutoMake is always enabled with output to MW]"},
    {"!*Make", ManagementAction::Make, 0, false, "[AutoMake for internal search is enabled]"},
    {"!*MakeAlways", ManagementAction::Make, -1, false, "[AutoMake for internal search is always enabled]"},
    {"!*MakeAlways+", ManagementAction::Make, -2, false,
     "[AutoMake for internal search is always enabled with output via MW]"},
    {"!AutoDownload=ON", ManagementAction::Download, 1, true, "[AutoDownload is enabled]"},
    {"!AutoDownload=INFO", ManagementAction::Download, 0, true, "[AutoDownload is in INFO mode.]"},
    {"!AutoDownload=OFF", ManagementAction::Download, -1, true, "[AutoDownload is disabled]"},
    {"!*AutoDownload=ON", ManagementAction::Download, 1, false, "[AutoDownload for internal search is enabled]"},
    {"!*AutoDownload=INFO", ManagementAction::Download, 0, false,
     "[AutoDownload for internal search is in INFO mode.]"},
    {"!*AutoDownload=OFF", ManagementAction::Download, -1, false, "[AutoDownload for internal search is disabled]"},
};

// These share one int with the caller's own masks, so "!WaitPassMSG=0" stores the same value as
// AUTO and differs only in its reply.
constexpr int kWaitPassOff = -1;
constexpr int kWaitPassAuto = 0;
constexpr int kWaitPassOn = 1279;

struct WaitPassWord {
  const char* text;
  int value;
  const char* reply;
};
const WaitPassWord kWaitPassWords[] = {
    {"OFF", kWaitPassOff, "[Wait will not pass GUI messages]"},
    {"AUTO", kWaitPassAuto, "[Wait will automatically determine when pass GUI messages]"},
    {"ON", kWaitPassOn, "[Wait will pass all GUI messages]"},
};
constexpr const char* kWaitPassSelected = "[Wait will pass selected set of GUI messages]";

// Ignores case. A text shorter than the prefix does not match, because the comparison meets its
// terminating zero first.
bool StartsWith(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// Only translates text into an action; RunManagement has the effects. The whole-text table is
// tried before the prefixes, and an unknown word leaves the reply at kInvalidCommand.
Request Management(const char* text) {
  Request r;
  r.kind = RequestKind::Management;
  r.reply = kInvalidCommand;
  for (const ManagementRequest& m : kManagement) {
    if (strcasecmp(text, m.text) != 0) continue;
    r.action = m.action;
    r.value = m.value;
    r.bothModes = m.bothModes;
    r.reply = m.reply;
    return r;
  }
  if (StartsWith(text, kWaitPassPrefix)) {
    const char* word = text + strlen(kWaitPassPrefix);
    for (const WaitPassWord& w : kWaitPassWords) {
      if (strcasecmp(word, w.text) != 0) continue;
      r.action = ManagementAction::WaitPass;
      r.value = w.value;
      r.reply = w.reply;
      return r;
    }
    // A wake mask of the caller's choice: decimal digits only, so that a typing error is told
    // rather than taken for some mask.
    char* end = nullptr;
    long mask = strtol(word, &end, 10);
    // Testing the first character rejects the blanks and signs that strtol would skip: "12"
    // passes, while "-1", " 12", "12x" and an empty word do not. The upper bound keeps the cast to
    // int exact.
    if (*word >= '0' && *word <= '9' && *end == 0 && mask <= 0x7fffffff) {
      r.action = ManagementAction::WaitPass;
      r.value = static_cast<int>(mask);
      r.reply = kWaitPassSelected;
    }
    return r;
  }
  // Whatever follows the prefix is ignored, so "!Console=1" acts like "!Console".
  if (StartsWith(text, kConsolePrefix)) {
    r.action = ManagementAction::Console;
    r.reply = "[Console mode On]";
  }
  return r;
}

// Sets the section list of the process for the time of one request.
class RequestSections {
 public:
  // The old list is saved even when the request names no sections, since the destructor copies it
  // back unconditionally. An empty list therefore means the process's current one.
  explicit RequestSections(const std::string& sections) {
    memcpy(saved_, g_process.sections, sizeof saved_);
    if (!sections.empty()) SetSectionList(sections.c_str());
  }
  ~RequestSections() { memcpy(g_process.sections, saved_, sizeof saved_); }
  RequestSections(const RequestSections&) = delete;
  RequestSections& operator=(const RequestSections&) = delete;

 private:
  char saved_[kSectionListSize];
};

// One buffer per thread: a variable reply stays valid until the same thread makes its next
// variable request, so a caller who needs it longer must copy it.
thread_local char t_reply[kReplySize];

// Applies the action and returns the reply chosen while parsing, which does not depend on how the
// action went.
const char* RunManagement(const Request& r) {
  switch (r.action) {
    case ManagementAction::None: break;
    case ManagementAction::Finish: Restart(); break;
    case ManagementAction::Trace: {
      g_process.trace = 1;
      // The process flag alone would not reach the cache; the slot is written under the lock,
      // which the braces release right after.
      CacheLock lock;
      SetSlot(kSlotTrace, 1);
      break;
    }
    case ManagementAction::Usage: Report(); break;
    case ManagementAction::Make:
      g_process.autoMake[kModeSearch] = r.value;
      if (r.bothModes) g_process.autoMake[kModeFind] = r.value;
      break;
    case ManagementAction::Download:
      SetAutoDownload(kModeSearch, r.value);
      if (r.bothModes) SetAutoDownload(kModeFind, r.value);
      break;
    case ManagementAction::WaitPass: SetWaitPassMSG(r.value); break;
    case ManagementAction::Console: g_process.hasStderr = true; break;
  }
  return r.reply;
}

// The lock is declared before the section scope, so the old list is back in place before the lock
// is released. Both request kinds expand into t_reply first.
const char* RunVariables(const Request& r) {
  CacheLock lock;
  RequestSections scope(r.sections);
  char* out = t_reply;
  Expand(r.expression.c_str(), out, kReplySize, nullptr);
  // SplitPath expands brace groups and drops the directories it does not accept, so the list can
  // be shorter than the expanded text, or empty. It returns its own strings, which makes
  // overwriting the buffer possible.
  if (r.kind == RequestKind::PathList) {
    std::string joined;
    for (const std::string& dir : SplitPath(out)) {
      if (!joined.empty()) joined += ';';
      joined += dir;
    }
    // Leaves one byte for the zero that the copy below includes; a longer list is cut there, even
    // within a directory.
    if (joined.size() >= static_cast<size_t>(kReplySize)) joined.resize(kReplySize - 1);
    memcpy(out, joined.c_str(), joined.size() + 1);
  }
  return out;
}

}  // namespace

// For "A;B<FMT>name" the brackets are at 3 and 7, giving sections "A;B", format "FMT" and name
// "name". A null or overlong text, or one without '<' and a later '>', returns the Request as
// constructed.
Request ParseRequest(const char* text) {
  Request r;
  if (!text || strlen(text) > static_cast<size_t>(kRequestMax)) return r;
  if (text[0] == '!') return Management(text);
  std::string s = text;
  bool variables = s[0] == '?';
  size_t start = variables ? (s.size() > 1 && s[1] == '?' ? 2 : 1) : 0;
  size_t open = s.find('<', start);
  size_t close = open == std::string::npos ? std::string::npos : s.find('>', open + 1);
  if (close == std::string::npos) return r;
  r.sections = s.substr(start, open - start);
  if (variables) {
    r.kind = start == 2 ? RequestKind::PathList : RequestKind::Variables;
    // The first '>' ends the expression, and text after it is ignored.
    r.expression = s.substr(open + 1, close - open - 1);
    return r;
  }
  r.format = s.substr(open + 1, close - open - 1);
  r.name = s.substr(close + 1);
  r.kind = r.sections == "*" ? RequestKind::Recycle : RequestKind::Search;
  return r;
}

const char* Find(const char* request) {
  Request r = ParseRequest(request);
  switch (r.kind) {
    case RequestKind::Invalid: return kInvalidFormat;
    case RequestKind::Management: return RunManagement(r);
    case RequestKind::Variables:
    case RequestKind::PathList: return RunVariables(r);
    // Here "*" is a marker, not a section list, so no sections are switched.
    case RequestKind::Recycle: ForgetName(r.format.c_str(), r.name.c_str()); return kRecycled;
    case RequestKind::Search: {
      RequestSections scope(r.sections);
      const char* found = Search(r.format.c_str(), r.name.c_str(), kModeFind);
      return found ? found : kNotFound;
    }
  }
  return kInvalidFormat;
}

namespace {

// A format the configuration defines ([TNS]): not a folder list, which would reach any folder of
// the system.
bool ConfiguredFormat(const std::string& text) {
  // A leading '*' is not part of the looked-up name: "*FMT" asks for "FMT", and a lone "*" is
  // refused as empty.
  std::string name = !text.empty() && text[0] == '*' ? text.substr(1) : text;
  return !name.empty() && GetValue("TNS", name.c_str()) != nullptr;
}

// AutoMake and AutoDownload of one search mode off for one search.
class NoSideEffects {
 public:
  // The initializers read the old settings before the body overwrites them. The values 1 and -1
  // are those of "!NoMake" and "!AutoDownload=OFF".
  explicit NoSideEffects(int mode) : mode_(mode), make_(g_process.autoMake[mode]), download_(GetAutoDownload(mode)) {
    g_process.autoMake[mode_] = 1;
    SetAutoDownload(mode_, -1);
  }
  ~NoSideEffects() {
    g_process.autoMake[mode_] = make_;
    SetAutoDownload(mode_, download_);
  }
  NoSideEffects(const NoSideEffects&) = delete;
  NoSideEffects& operator=(const NoSideEffects&) = delete;

 private:
  int mode_, make_, download_;
};

}  // namespace

const char* FindUntrusted(const char* request) {
  Request r = ParseRequest(request);
  switch (r.kind) {
    case RequestKind::Invalid: return kInvalidFormat;
    case RequestKind::Management:
    case RequestKind::Recycle: return kInvalidCommand;
    case RequestKind::Variables:
    case RequestKind::PathList: return RunVariables(r);
    case RequestKind::Search: {
      // Destruction runs in reverse, so settings and sections are restored while the lock is still
      // held. The format is checked after the switch, under the request's own sections.
      CacheLock lock;
      RequestSections scope(r.sections);
      if (!ConfiguredFormat(r.format)) return kNotFound;
      if (ClimbsOut(r.name.c_str())) return kNotFound;
      NoSideEffects quiet(kModeFind);
      const char* found = Search(r.format.c_str(), r.name.c_str(), kModeFind);
      return found ? found : kNotFound;
    }
  }
  return kInvalidFormat;
}

// Takes format and name directly, without the request syntax, and answers null instead of a text
// when it refuses.
const char* SearchUntrusted(const char* format, const char* name) {
  if (!format || !name || ClimbsOut(name)) return nullptr;
  CacheLock lock;
  NoSideEffects quiet(kModeSearch);
  return Search(format, name, kModeSearch);
}

}  // namespace tns

extern "C" const char* TNSFind(const char* request) {
  if (!tns::g_process.base) return tns::kInvalidFormat;
  return tns::Guarded("TNSFind", tns::kInvalidFormat, [&] { return tns::Find(request); });
}

extern "C" const char* TNSFindUntrusted(const char* request) {
  if (!tns::g_process.base) return tns::kInvalidFormat;
  return tns::Guarded("TNSFindUntrusted", tns::kInvalidFormat, [&] { return tns::FindUntrusted(request); });
}

extern "C" const char* TNSearchUntrusted(const char* format, const char* name) {
  if (!tns::g_process.base) return nullptr;
  // The cast gives the fallback the type const char*, which a bare nullptr does not have.
  return tns::Guarded("TNSearchUntrusted", static_cast<const char*>(nullptr),
                      [&] { return tns::SearchUntrusted(format, name); });
}
