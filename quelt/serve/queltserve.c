// The engine's agent inside a TeX child: preloaded into TeX Live's tex or pdftex, it asks the
// engine, over the socket pair whose number QUELT_FD names, about the files TeX looks for and
// opens, and hands TeX a served file as a stream whose every refill fetches one line.  Plain C
// with no sanitizer, so that it loads into any program; it clears LD_PRELOAD at once, so that
// programs TeX starts never get it.
//
// Messages both ways: one byte kind, four bytes length (little-endian), the payload.
//   to the engine:   'E' name (kpse_find_file of a TeX input)   'O' name (an open for reading)
//                    'L' stream (the next line)                  'C' stream (closed)
//   from the engine: 'Y' payload (yes: a name, or a stream)  'N' (no)  'D' line bytes  'Z' (end)
// The engine answers when it pleases: a child waiting for an answer is a paused run.  When the
// engine's end of the socket closes, the child ends.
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
#include <sys/types.h>

enum { kLineMax = 65536, kTeXInputFormat = 26 };

static int g_fd = -1;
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
}

static void Gone(void) { _exit(75); }

static void WriteAll(const void* data, size_t n) {
  const char* p = (const char*)data;
  while (n > 0) {
    ssize_t w = write(g_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Gone();
    p += w;
    n -= (size_t)w;
  }
}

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
  char* line;      // the line being handed out (with its newline)
  uint32_t at, length;
  int ended;
};

static ssize_t ServedRead(void* cookie, char* buffer, size_t size) {
  struct Served* s = (struct Served*)cookie;
  if (s->at >= s->length) {
    if (s->ended) return 0;
    uint32_t n = 0;
    Send('L', &s->id, 4);
    char kind = Receive(s->line, kLineMax, &n);
    if (kind == 'Z') {
      s->ended = 1;
      return 0;
    }
    if (kind != 'D') Gone();
    s->line[n] = '\n';
    s->length = n + 1;
    s->at = 0;
  }
  size_t k = s->length - s->at;
  if (k > size) k = size;
  memcpy(buffer, s->line + s->at, k);
  s->at += (uint32_t)k;
  return (ssize_t)k;
}

static int ServedClose(void* cookie) {
  struct Served* s = (struct Served*)cookie;
  Send('C', &s->id, 4);
  free(s->line);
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
      if (!s || !(s->line = (char*)malloc(kLineMax + 1))) Gone();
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
