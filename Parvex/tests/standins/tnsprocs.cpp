// tnsprocs: a test program that attaches to its installation (the folder above its own) and
// calls the library's downloads and generators as the file search does.
//
//   tnsprocs [OPTIONS] running                      prints 1 when a download server answers
//   tnsprocs [OPTIONS] send PACKAGE [WINDOW]        one request over the setup-request channel
//   tnsprocs [OPTIONS] download NETPATH [RUNAS]     the download of a network path
//   tnsprocs [OPTIONS] generate GENERATOR NAME pipe|console
//   tnsprocs key                                    prints the name of the download mutex
// Options:
//   --notify          prints "STATE [text]" / "STATE null" for the state notifier's calls
//   --wait-pass N     sets the WaitPassMSG word
//   --quit-after MS   installs a GUI wait hook that reports a quit request after MS
//   --netindex PATH   makes PATH the cache's network index path
// Prints "result=R" and then the messages stored meanwhile (its own and its children's), oldest
// first, as "LOG text", and all their texts without prefixes joined in one line "JOINED ...",
// so that a long line split over several messages can be found whole.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "tns.h"

namespace {

std::chrono::steady_clock::time_point g_quitAt;

int QuitHook(unsigned) { return std::chrono::steady_clock::now() >= g_quitAt ? 1 : 0; }

void Notifier(const char* state) {
  if (state) printf("STATE [%s]\n", state);
  else printf("STATE null\n");
  fflush(stdout);
}

void PrintMessagesSince(int postedBefore) {
  int posted = TNSMsgInfo()[1];
  int count = posted - postedBefore;
  if (count <= 0) return;
  if (count > 1024) count = 1024;
  std::vector<char*> texts(static_cast<size_t>(count));
  int n = TNSGetMessages(texts.data(), count);
  std::string joined;
  for (int i = n - 1; i >= 0; i--) {
    printf("LOG %s\n", texts[i]);
    const char* text = texts[i];
    if (strncmp(text, "TNS-", 4) == 0)
      if (const char* colon = strstr(text, ": ")) text = colon + 2;
    joined += text;
  }
  printf("JOINED %s\n", joined.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path self = platform::ProgramPath();
  std::string library = self.parent_path().string() + "/libParvex.so";
  if (!tns::ProcessAttach(library.c_str(), self.c_str())) return 100;

  int i = 1;
  const char* netindex = nullptr;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
    std::string option = argv[i];
    if (option == "--notify") {
      TNSSetStateNotifier(Notifier);
    } else if (option == "--wait-pass" && i + 1 < argc) {
      tns::SetWaitPassMSG(atoi(argv[++i]));
    } else if (option == "--quit-after" && i + 1 < argc) {
      g_quitAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(atoi(argv[++i]));
      TNSSetWaitHook(QuitHook);
    } else if (option == "--netindex" && i + 1 < argc) {
      netindex = argv[++i];
    }
  }
  if (netindex) {
    tns::CacheLock lock;
    tns::SetSlot(tns::kSlotNetIndex, tns::AllocString(netindex));
  }
  if (i >= argc) return 101;
  int postedBefore = TNSMsgInfo()[1];
  std::string command = argv[i];
  auto arg = [&](int k, const char* fallback) { return i + k < argc ? argv[i + k] : fallback; };
  int result = -1;
  if (command == "key") {
    printf("%s\n", tns::g_process.downloadName);
    tns::ProcessDetach();
    return 0;
  }
  if (command == "running") {
    result = tns::SetupServerRunning() ? 1 : 0;
  } else if (command == "send") {
    result = tns::Send_SetupRequest(strtoull(arg(2, "0"), nullptr, 10), arg(1, ""), tns::WakeMask(0));
  } else if (command == "download") {
    result = tns::Download(arg(1, ""), "/the/download/folder", atoi(arg(2, "1")));
  } else if (command == "generate") {
    result = tns::RunGenerator(arg(1, ""), arg(2, ""), strcmp(arg(3, "pipe"), "pipe") == 0);
  } else {
    return 102;
  }
  printf("result=%d\n", result);
  PrintMessagesSince(postedBefore);
  fflush(stdout);
  tns::ProcessDetach();
  return 0;
}
