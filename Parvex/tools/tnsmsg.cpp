// tnsmsg: posts to and reads the message store and the frame registry of the installation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "ParvexTools.h"

namespace {

void Usage(FILE* out) {
  fputs(
      "Usage: tnsmsg COMMAND [ARGS]\n"
      "Reads and writes the shared message store and frame registry of this installation.\n"
      "\n"
      "  post [-p PREFIX] [-k KIND] TEXT...  store a message (kind 1 trace, 2 run, 3 timing,\n"
      "                                      4 warning, 5 error; 256 and more split long text)\n"
      "  list [N]                            print the N newest messages (default all), newest first\n"
      "  info                                print the counters: held posted warnings errors\n"
      "  chat NAME COUNT                     post COUNT greetings, a second apart, and print what\n"
      "                                      others posted meanwhile\n"
      "  register NAME [WINDOW]              register a frame (WINDOW defaults to the process id)\n"
      "  find NAME                           print the live window registered under NAME\n"
      "  frames                              list the live frames\n"
      "  pool TEXT | pool                    add TEXT to the string pool, or list the pool\n"
      "  ini                                 print the common and the user TEXMF.INI\n"
      "  search FORMAT NAME                  search a file (TNSearch); prints the path or (null)\n"
      "  search-document FORMAT NAME         the same on a document's behalf (TNSearchUntrusted)\n"
      "  request REQUEST...                  send each request to TNSFind in turn; prints each reply\n"
      "  key                                 print the cache key\n"
      "  first                               print 1 when this process built the cache\n"
      "  hold SECONDS                        hold the cache lock for SECONDS\n"
      "  stay SECONDS [NAME]                 stay attached for SECONDS (with a frame NAME)\n"
      "  -h, --help                          this text\n",
      out);
}

// Reads the byte just before the text, where the store keeps the kind. Only pointers from
// TNSGetMessages may be passed; before another string that byte isn't there to read. The cast
// keeps kinds from 128 up from printing as negative numbers.
int KindChar(const char* text) { return static_cast<unsigned char>(text[-1]); }

// A limit of 0, a negative one or one of 1024 and more asks for the full 1024, so "list abc",
// which atoi turns into 0, prints as much as plain "list".
void PrintMessages(int limit) {
  static char* texts[1024];
  int n = TNSGetMessages(texts, limit > 0 && limit < 1024 ? limit : 1024);
  for (int i = 0; i < n; i++) printf("%d %s\n", KindChar(texts[i]), texts[i]);
}

// The posted counter serves as the place reached: the difference between two readings is the
// number of messages to fetch. Own greetings are told by their prefix, so two chats under one NAME
// don't show each other's.
int Chat(const char* name, int count) {
  char prefix[80];
  snprintf(prefix, sizeof prefix, "%s: ", name);
  size_t prefixLength = strlen(prefix);
  // Read before the pause, so that what others post during that second still counts as new.
  int seen = TNSMsgInfo()[1];
  // Give the other side a moment to attach, so that it hears the first greeting too.
  sleep(1);
  for (int i = 1; i <= count; i++) {
    char text[64];
    snprintf(text, sizeof text, "hello number %d", i);
    TNSMessage(prefix, text, 2);
    sleep(1);
    // Print what the others posted since our last look (the store keeps the newest first).
    int posted = TNSMsgInfo()[1];
    static char* texts[1024];
    int n = TNSGetMessages(texts, posted - seen < 1024 ? posted - seen : 1024);
    // From 10 to 13 posted, three texts are fetched; going from index 2 down to 0 prints the
    // oldest first.
    for (int k = n - 1; k >= 0; k--)
      if (strncmp(texts[k], prefix, prefixLength) != 0) printf("%s heard  %s\n", name, texts[k]);
    fflush(stdout);
    seen = posted;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  if (command == "post") {
    const char* prefix = "tnsmsg: ";
    int kind = 1;
    int i = 2;
    // Options are taken in pairs and need a word after them, so the last argument is text in any
    // case: "post -p" stores "-p". Base 0 lets -k take hexadecimal: 0x104 is 260.
    for (; i + 1 < argc; i += 2) {
      if (!strcmp(argv[i], "-p")) prefix = argv[i + 1];
      else if (!strcmp(argv[i], "-k")) kind = static_cast<int>(strtol(argv[i + 1], nullptr, 0));
      else break;
    }
    std::string text;
    for (; i < argc; i++) text += std::string(text.empty() ? "" : " ") + argv[i];
    return TNSMessage(!strcmp(prefix, "-") ? nullptr : prefix, text.c_str(), kind) ? 0 : 1;
  }
  if (command == "list") {
    PrintMessages(argc > 2 ? atoi(argv[2]) : 1024);
    return 0;
  }
  if (command == "info") {
    int* c = TNSMsgInfo();
    printf("%d %d %d %d\n", c[0], c[1], c[2], c[3]);
    return 0;
  }
  if (command == "chat" && argc == 4) return Chat(argv[2], atoi(argv[3]));
  if (command == "register" && argc >= 3) {
    TNSWindow window = argc > 3 ? strtoull(argv[3], nullptr, 0) : static_cast<TNSWindow>(getpid());
    int ok = RegisterFrame(argv[2], window);
    printf("%d\n", ok);
    return ok ? 0 : 1;
  }
  if (command == "find" && argc == 3) {
    printf("%llu\n", FindFrame(argv[2]));
    return 0;
  }
  if (command == "frames") {
    static char buffer[8192];
    int used = FrameList(buffer, sizeof buffer);
    // The names lie one after another, each with its zero, and used counts the zeros too: "ab" and
    // "cd" take 6 bytes, and the loop prints from 0 and from 3.
    for (int at = 0; at < used; at += static_cast<int>(strlen(buffer + at)) + 1) printf("%s\n", buffer + at);
    return 0;
  }
  if (command == "pool") {
    if (argc > 2) {
      printf("%d\n", TNSAddToPool(argv[2]));
      return 0;
    }
    // An empty string ends the pool; a null pool prints nothing.
    for (char* s = TNSGetPool(); s && *s; s += strlen(s) + 1) printf("%s\n", s);
    return 0;
  }
  if (command == "ini") {
    printf("%s\n%s\n", TNSINIFile(0), TNSINIFile(1));
    return 0;
  }
  if ((command == "search" || command == "search-document") && argc == 4) {
    const char* found = command == "search" ? TNSearch(argv[2], argv[3]) : TNSearchUntrusted(argv[2], argv[3]);
    // A file not found still ends with exit code 0; callers have to look for (null) in the output.
    printf("%s\n", found ? found : "(null)");
    return 0;
  }
  if (command == "request" && argc >= 3) {
    for (int i = 2; i < argc; i++) {
      const char* reply = TNSFind(argv[i]);
      printf("%s\n", reply);
      // Lets a reader at the other end of a pipe see each reply before the next request is run.
      fflush(stdout);
    }
    return 0;
  }
  if (command == "key") {
    printf("%s\n", TNSToolCacheKey());
    return 0;
  }
  if (command == "first") {
    printf("%d\n", TNSToolIsFirstUser());
    return 0;
  }
  // Only stay takes a NAME, so "hold 5 x" falls through to the error at the end.
  if ((command == "hold" || command == "stay") && (argc == 3 || (command == "stay" && argc == 4))) {
    if (command == "hold") TNSToolLockCache();
    if (argc == 4) RegisterFrame(argv[3], static_cast<TNSWindow>(getpid()));
    printf("%s %d\n", command == "hold" ? "holding" : "staying", TNSToolIsFirstUser());
    // The line tells a waiting program that the lock call or the registration is done, so it comes
    // after both and has to be flushed: into a pipe it would otherwise stay buffered until the
    // sleep is over.
    fflush(stdout);
    sleep(static_cast<unsigned>(atoi(argv[2])));
    if (command == "hold") TNSToolUnlockCache();
    return 0;
  }
  fprintf(stderr, "tnsmsg: unknown command or wrong arguments: %s (try tnsmsg -h)\n", command.c_str());
  return 2;
}
