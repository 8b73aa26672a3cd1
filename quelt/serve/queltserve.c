// The engine's agent inside a TeX child: preloaded into TeX Live's tex or pdftex, it asks the
// engine, over the socket pair whose number QUELT_FD names, about the files TeX looks for and
// opens, and hands TeX a served file as a stream whose every refill fetches one line.  Plain C
// with no sanitizer, so that it loads into any program; it clears LD_PRELOAD at once, so that
// programs TeX starts never get it.
//
// Messages both ways: one byte kind, four bytes length (little-endian), the payload.
//   to the engine:   'E' name (kpse_find_file of a TeX input)   'O' name (an open for reading)
//                    'L' stream (the next lines)                 'C' stream (closed)
//   'U' stream, DVI length: TeX took the next line; sent on a pipe of their own (QUELT_NOTES)
//                    that the engine reads when it pleases, never answered
//   from the engine: 'Y' payload (yes: a name, or a stream)  'N' (no)  'Z' (the end)
//                    'D' lines: a flag byte (1: the end follows), then each line's length (four
//                    bytes) and bytes
// Lines come a few at a time, but TeX gets one a refill, and each one it takes is noted with the
// length of its DVI file at that moment (the pages shipped before it), so that the engine knows
// which pages a line can have changed.  The engine answers when it pleases: a child waiting for
// an answer is a paused run.  When the engine's end of the socket closes, the child ends.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>

enum { kLineMax = 65536, kBatchMax = 262144, kTeXInputFormat = 26 };

static int g_fd = -1;
static int g_notes = -1;      // where the notes of lines taken go (QUELT_NOTES), unanswered
static char g_dvi[PATH_MAX];  // the DVI file TeX writes (QUELT_DVI)
static int g_formatLoaded;  // questions start once the format is in: before it, TeX only probes

__attribute__((constructor)) static void QueltServeStart(void) {
  unsetenv("LD_PRELOAD");
  const char* fd = getenv("QUELT_FD");
  if (fd && *fd) {
    char* end = NULL;
    long n = strtol(fd, &end, 10);
    if (end && !*end && n > 2 && n < 65536 && fcntl((int)n, F_SETFD, FD_CLOEXEC) == 0) g_fd = (int)n;
  }
  unsetenv("QUELT_FD");
  const char* notes = getenv("QUELT_NOTES");
  if (notes && *notes) {
    char* end = NULL;
    long n = strtol(notes, &end, 10);
    if (end && !*end && n > 2 && n < 65536 && fcntl((int)n, F_SETFD, FD_CLOEXEC) == 0) g_notes = (int)n;
  }
  unsetenv("QUELT_NOTES");
  const char* dvi = getenv("QUELT_DVI");
  if (dvi && strlen(dvi) < sizeof g_dvi) strcpy(g_dvi, dvi);
  unsetenv("QUELT_DVI");
  // A child outlives no engine, not even a stopped one.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

static void Gone(void) { _exit(75); }

static void WriteAllTo(int fd, const void* data, size_t n) {
  const char* p = (const char*)data;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Gone();
    p += w;
    n -= (size_t)w;
  }
}

static void WriteAll(const void* data, size_t n) { WriteAllTo(g_fd, data, n); }

static void ReadAll(void* data, size_t n) {
  char* p = (char*)data;
  while (n > 0) {
    ssize_t r = read(g_fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) Gone();
    p += r;
    n -= (size_t)r;
  }
}

static void Send(char kind, const void* payload, uint32_t length) {
  unsigned char head[5] = {(unsigned char)kind, (unsigned char)length, (unsigned char)(length >> 8),
                           (unsigned char)(length >> 16), (unsigned char)(length >> 24)};
  WriteAll(head, 5);
  if (length) WriteAll(payload, length);
}

// The engine's answer: its kind; the payload (at most max bytes, else the child ends) in buffer.
static char Receive(char* buffer, uint32_t max, uint32_t* length) {
  unsigned char head[5];
  ReadAll(head, 5);
  uint32_t n = head[1] | (uint32_t)head[2] << 8 | (uint32_t)head[3] << 16 | (uint32_t)head[4] << 24;
  if (n > max) Gone();
  if (n) ReadAll(buffer, n);
  *length = n;
  return (char)head[0];
}

static int Asked(const char* name) {
  return g_fd >= 0 && g_formatLoaded && name && name[0] && name[0] != '/' && strlen(name) < PATH_MAX;
}

typedef char* (*FindFn)(const char*, int, int);

char* kpse_find_file(const char* name, int format, int must_exist) {
  static FindFn real;
  if (!real) real = (FindFn)dlsym(RTLD_NEXT, "kpse_find_file");
  if (format == kTeXInputFormat && Asked(name)) {
    static char answer[PATH_MAX + 1];
    uint32_t n = 0;
    Send('E', name, (uint32_t)strlen(name));
    char kind = Receive(answer, PATH_MAX, &n);
    if (kind == 'Y' && n > 0) {
      answer[n] = 0;
      if (memchr(answer, 0, n)) Gone();
      return strdup(answer);
    }
    if (kind != 'N') Gone();
  }
  return real ? real(name, format, must_exist) : NULL;
}

// ---- served streams ----

struct Served {
  uint32_t id;
  char* batch;     // the lines the engine sent, one at a time to TeX
  uint32_t batchAt, batchLength;
  int endFollows;  // the engine said the file ends after the batch
  const char* line;
  uint32_t at, length;  // the line being handed out; its newline is handed after it
  int newline;
  int ended;
};

static int NextLine(struct Served* s) {
  if (s->batchAt >= s->batchLength) {
    if (s->endFollows) return 0;
    uint32_t n = 0;
    Send('L', &s->id, 4);
    char kind = Receive(s->batch, kBatchMax, &n);
    if (kind == 'Z') return 0;
    if (kind != 'D' || n < 1 || (unsigned char)s->batch[0] > 1) Gone();
    s->endFollows = s->batch[0];
    s->batchAt = 1;
    s->batchLength = n;
    if (n == 1) return 0;
  }
  uint32_t length;
  if (s->batchLength - s->batchAt < 4) Gone();
  memcpy(&length, s->batch + s->batchAt, 4);
  s->batchAt += 4;
  if (length > kLineMax || length > s->batchLength - s->batchAt) Gone();
  s->line = s->batch + s->batchAt;
  s->batchAt += length;
  s->at = 0;
  s->length = length;
  s->newline = 1;
  // TeX takes this line now: the pages shipped so far are the DVI file's length.
  struct stat st;
  uint64_t size = g_dvi[0] && stat(g_dvi, &st) == 0 ? (uint64_t)st.st_size : 0;
  unsigned char note[17] = {'U', 12, 0, 0, 0};
  memcpy(note + 5, &s->id, 4);
  memcpy(note + 9, &size, 8);
  WriteAllTo(g_notes >= 0 ? g_notes : g_fd, note, sizeof note);
  return 1;
}

static ssize_t ServedRead(void* cookie, char* buffer, size_t size) {
  struct Served* s = (struct Served*)cookie;
  if (s->ended || size == 0) return 0;
  if (s->at >= s->length && !s->newline && !NextLine(s)) {
    s->ended = 1;
    return 0;
  }
  size_t k = s->length - s->at;
  if (k > size) k = size;
  memcpy(buffer, s->line + s->at, k);
  s->at += (uint32_t)k;
  if (k < size && s->at >= s->length && s->newline) {
    buffer[k++] = '\n';
    s->newline = 0;
  }
  return (ssize_t)k;
}

static int ServedClose(void* cookie) {
  struct Served* s = (struct Served*)cookie;
  Send('C', &s->id, 4);
  free(s->batch);
  free(s);
  return 0;
}

typedef FILE* (*OpenFn)(const char*, const char*);

static FILE* Open(const char* name, const char* mode, OpenFn real) {
  size_t n = name ? strlen(name) : 0;
  if (n > 4 && strcmp(name + n - 4, ".fmt") == 0) g_formatLoaded = 1;
  if (mode && mode[0] == 'r' && !strchr(mode, '+') && Asked(name)) {
    char answer[8];
    uint32_t length = 0;
    Send('O', name, (uint32_t)n);
    char kind = Receive(answer, sizeof answer, &length);
    if (kind == 'Y' && length == 4) {
      struct Served* s = (struct Served*)calloc(1, sizeof *s);
      if (!s || !(s->batch = (char*)malloc(kBatchMax))) Gone();
      memcpy(&s->id, answer, 4);
      cookie_io_functions_t io = {ServedRead, NULL, NULL, ServedClose};
      FILE* f = fopencookie(s, "r", io);
      if (!f) Gone();
      return f;
    }
    if (kind != 'N') Gone();
  }
  return real ? real(name, mode) : NULL;
}

FILE* fopen(const char* name, const char* mode) {
  static OpenFn real;
  if (!real) real = (OpenFn)dlsym(RTLD_NEXT, "fopen");
  return Open(name, mode, real);
}

FILE* fopen64(const char* name, const char* mode) {
  static OpenFn real;
  if (!real) real = (OpenFn)dlsym(RTLD_NEXT, "fopen64");
  return Open(name, mode, real);
}
