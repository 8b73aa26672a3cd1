// ddeclient: one transaction with a running program's DDE service, for tests and people.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>
#include <wx/ipc.h>
#include <wx/log.h>

#include "platform/cachekey.h"
#include "platform/ipc.h"
#include "platform/localsocket.h"
#include "platform/system.h"

namespace {

// The caller picks the stream: standard output for -h, which ends with status 0, and standard
// error for bad usage, so a script that reads a request's answer never finds this text in it.
void Usage(FILE* out) {
  fputs(
      "Usage: ddeclient [-k KEY] [-n COUNT] SERVICE TOPIC execute TEXT\n"
      "       ddeclient [-k KEY] [-n COUNT] SERVICE TOPIC request ITEM\n"
      "       ddeclient [-k KEY] [-n COUNT] SERVICE TOPIC poke ITEM TEXT\n"
      "Connects to the DDE service SERVICE (a socket of the installation's folder in the user's\n"
      "runtime folder, such as Varnel.DDE.SV1234 of the word processor with process id 1234) on\n"
      "TOPIC and sends one transaction.  A request prints the answer's bytes (a final NUL left\n"
      "out), a newline and \"size N\" with the size the server gave.\n"
      "\n"
      "  -k KEY      the installation key of the programs (tnsmsg key); default: the key of the\n"
      "              installation this ddeclient belongs to\n"
      "  -n COUNT    the transaction COUNT times on the one connection (a request's answer is\n"
      "              printed once, after the last); for measuring a server\n"
      "  -h, --help  this text\n"
      "\n"
      "Exit status: 0 done, 1 the server is absent or refused, 2 bad usage.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
    Usage(stdout);
    return 0;
  }
  long count = 1;
  std::string key;
  // Options are taken in a fixed order, -k before -n, and each pair is shifted away so that
  // SERVICE ends up in argv[1]. With "-k K -n 3 S T request I" argc goes from 9 to 7 to 5, and
  // argv[3] is then the verb.
  if (argc >= 3 && !strcmp(argv[1], "-k")) {
    key = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (key.empty()) key = platform::CacheKey(platform::ProgramPath());
  if (argc >= 3 && !strcmp(argv[1], "-n")) {
    char* end = nullptr;
    count = strtol(argv[2], &end, 10);
    // A rest after the digits, as in "10x", leaves *end non-zero. An empty COUNT gives 0, and an
    // overflow gives LONG_MAX, so the range check refuses both.
    if (!end || *end || count < 1 || count > 100000000) {
      fprintf(stderr, "ddeclient: bad COUNT %s\n", argv[2]);
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 5) {
    Usage(stderr);
    return 2;
  }
  const std::string verb = argv[3];
  // The counts include argv[0]. The exact comparison below refuses a poke without TEXT as well as
  // an execute with a word too many; 0 marks an unknown verb.
  const int wanted = verb == "poke" ? 6 : (verb == "execute" || verb == "request") ? 5 : 0;
  if (wanted == 0 || argc != wanted) {
    fprintf(stderr, "ddeclient: bad transaction\n");
    Usage(stderr);
    return 2;
  }
  std::string path, error;
  if (!platform::Ipc_ServicePath(key, argv[1], path, error)) {
    fprintf(stderr, "ddeclient: %s\n", error.c_str());
    return 1;
  }
  // Probing first keeps an absent server apart from a refusing one: a null connection further down
  // is reported as a refused topic.
  if (platform::LocalSocket_Probe(path) != platform::LocalSocketState::Answering) {
    fprintf(stderr, "ddeclient: no server answers on %s\n", path.c_str());
    return 1;
  }
  // Declared before the client, so the library is shut down only after the client is destroyed.
  wxInitializer init;
  if (!init.IsOk()) {
    fprintf(stderr, "ddeclient: the GUI library's base does not start\n");
    return 1;
  }
  wxLogNull quiet;
  wxClient client;
  wxConnectionBase* connection =
      client.MakeConnection("localhost", wxString::FromUTF8(path), wxString::FromUTF8(argv[2]));
  if (!connection) {
    fprintf(stderr, "ddeclient: the server refused the topic %s\n", argv[2]);
    return 1;
  }
  int status = 0;
  if (verb == "execute") {
    for (long i = 0; i < count && !status; i++)
      if (!connection->Execute(wxString::FromUTF8(argv[4]))) status = 1;
  } else if (verb == "request") {
    size_t size = 0;
    const void* data = nullptr;
    const wxString item = wxString::FromUTF8(argv[4]);
    // data starts null, so i == 0 lets the first request through; after that a null answer ends
    // the loop.
    for (long i = 0; i < count && (i == 0 || data); i++) data = connection->Request(item, &size);
    if (!data) {
      status = 1;
    } else {
      // Only one final NUL is dropped: the six bytes "hello\0" print as hello, then "size 6".
      size_t shown = size;
      if (shown > 0 && static_cast<const char*>(data)[shown - 1] == 0) shown--;
      fwrite(data, 1, shown, stdout);
      printf("\nsize %zu\n", size);
    }
  } else {
    for (long i = 0; i < count && !status; i++)
      if (!connection->Poke(wxString::FromUTF8(argv[4]), wxString::FromUTF8(argv[5]))) status = 1;
  }
  if (status) fprintf(stderr, "ddeclient: the server refused the %s\n", verb.c_str());
  // Reached after a refusal too. The answer of a request has been printed by now, as its bytes
  // must not be used once the connection is gone.
  connection->Disconnect();
  delete connection;
  return status;
}
