// A stand-in of the package manager `setup` for the tests of downloads: started by the library
// with "-w<window> -d <index>+<package>", or as the download server ("--server").  It links no
// library of the suite, as the real one.
//
// Its installation is the folder above its own: it "installs" a package by copying the files of
// <root>/packages/<package>/ into <root>/texmf/, and writes what it did into <root>/setup.log:
//   start argc=N [arg]...            how it was started
//   server <pid>                     it serves the channel
//   request window=W item=[ITEM]     a request came over the channel
//   installed [PACKAGE]
// The environment steers it:
//   STANDIN_SETUP_DELAY_MS   how long each installation takes
//   STANDIN_SETUP_DIE=1      it is killed after it has read a request
//   STANDIN_SETUP_STAY_MS    after a -d run it stays as the server this long (else it ends)
//   STANDIN_SETUP_NO_EVENT=1 a -d run never sets the completion event
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/setupchannel.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;

void Note(const std::string& line) {
  FILE* f = fopen((g_root + "/setup.log").c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v ? atoi(v) : fallback;
}

void Install(const std::string& package) {
  std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("STANDIN_SETUP_DELAY_MS", 0)));
  fs::path from = fs::path(g_root) / "packages" / package;
  std::error_code ec;
  if (package.find('/') == std::string::npos && fs::is_directory(from, ec))
    fs::copy(from, fs::path(g_root) / "texmf", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  Note("installed [" + package + "]");
}

// Serves requests until `until` (or forever when it is the epoch).
int Serve(platform::NamedEvent* event, std::chrono::steady_clock::time_point until) {
  platform::SetupServer server;
  std::string error;
  if (!platform::SetupServer_Open(server, error)) {
    fprintf(stderr, "setup: %s\n", error.c_str());
    return 1;
  }
  Note("server " + std::to_string(getpid()));
  if (event) platform::NamedEvent_Set(*event);
  printf("ready %d\n", getpid());
  fflush(stdout);
  bool forever = until == std::chrono::steady_clock::time_point{};
  while (forever || std::chrono::steady_clock::now() < until) {
    platform::SetupConnection requester;
    TNSSetupRequest request;
    if (platform::SetupServer_Next(server, requester, request, 100) != 1) continue;
    Note("request window=" + std::to_string(request.window) + " item=[" + request.item + "]");
    if (getenv("STANDIN_SETUP_DIE")) kill(getpid(), SIGKILL);
    Install(request.item);
    if (event) platform::NamedEvent_Set(*event);
    platform::SetupServer_Complete(requester, request);
  }
  platform::SetupServer_Close(server);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::path(platform::ProgramPath()).parent_path().parent_path().string();
  std::string started = "start argc=" + std::to_string(argc - 1);
  for (int i = 1; i < argc; i++) started += std::string(" [") + argv[i] + "]";
  Note(started);

  if (argc >= 2 && strcmp(argv[1], "--server") == 0) {
    platform::NamedEvent event;
    std::string error;
    bool haveEvent = platform::NamedEvent_OpenExisting(event, platform::kSetupCompletionEvent, error);
    return Serve(haveEvent ? &event : nullptr, {});
  }

  std::string item;
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], "-d") == 0) item = argv[i + 1];
  if (item.empty()) return 2;
  size_t plus = item.find('+');
  Install(plus == std::string::npos ? item : item.substr(plus + 1));

  // As the real one: only a run whose requester made the event becomes the server.
  platform::NamedEvent event;
  std::string error;
  if (!platform::NamedEvent_OpenExisting(event, platform::kSetupCompletionEvent, error)) return 0;
  bool signal = !getenv("STANDIN_SETUP_NO_EVENT");
  int stay = EnvInt("STANDIN_SETUP_STAY_MS", 0);
  if (stay <= 0) {
    if (signal) platform::NamedEvent_Set(event);
    return 0;
  }
  return Serve(signal ? &event : nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(stay));
}
