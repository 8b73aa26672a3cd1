// The engine's agent inside a TeX child: preloaded into TeX Live's tex or pdftex, it asks the
// engine, over the socket pair whose number QUELT_FD names, about the files TeX looks for and
// opens, and hands TeX a served file as a stream whose every refill fetches one line.  Plain C
// with no sanitizer, so that it loads into any program; it clears LD_PRELOAD at once, so that
// programs TeX starts never get it.
//
// Messages both ways: one byte kind, four bytes length (little-endian), the payload.
//   to the engine:   'E' name (kpse_find_file of a TeX input)   'O' name (an open for reading)
//                    'L' stream (the next lines)                 'C' stream (closed)
//                    'Q' stream: after the engine's SIGUSR1, before TeX takes its next line sent
//                    ahead, the engine may ask a copy ('K', below); 'N' goes on
//   'U' stream, DVI length: TeX took the next line; sent on a pipe of their own (QUELT_NOTES)
//                    that the engine reads when it pleases, never answered
//   'W' output, name: TeX opened a file for writing (on the notes pipe too, unanswered)
//   'X' output: TeX closed it (after the close, so that all its bytes are in the file)
//   from the engine: 'Y' payload (yes: a name, or a stream)  'N' (no)  'Z' (the end)
//                    'D' lines: a flag byte (1: the end follows), then each line's length (four
//                    bytes) and bytes
//                    'K' (to a request for lines, which still stands): a path's length (four
//                    bytes), the path, then lines as in 'D': a copy of this process (forked twice,
//                    so that no zombie stays) takes those lines instead, with its terminal in the
//                    new file at the path and every other descriptor on /dev/null, and ends when
//                    they are read; its answers are what TeX printed
//                    'P' (to a request for lines, which still stands), with a socket: a copy of
//                    this process parks as a checkpoint, in a process group of its own, its
//                    terminal on /dev/null, the socket its channel; it notes the offset of every
//                    regular file it has open and says 'H' pid on the channel
//   on a checkpoint's channel: 'R' with a socket, a notes pipe and a terminal pipe: the
//                    checkpoint forks a live copy that seeks its files back (truncating the ones
//                    it writes), says 'H' pid on the new socket and asks again for the lines it
//                    asked for when it parked; anything else, or the channel's end, ends it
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

enum { kLineMax = 65536, kBatchMax = 262144, kTeXInputFormat = 26 };

static int g_fd = -1;
static int g_notes = -1;      // where the notes of lines taken go (QUELT_NOTES), unanswered
static char g_dvi[PATH_MAX];  // the DVI file TeX writes (QUELT_DVI)
static int g_formatLoaded;  // questions start once the format is in: before it, TeX only probes

// The files TeX writes, noted to the engine so that it passes their bytes on to its host.
enum { kOutputsMax = 64 };
static struct {
  FILE* file;
  uint32_t id;
} g_outputs[kOutputsMax];
static uint32_t g_nextOutput = 1;

static int g_checking;  // this process is a copy answering the engine's tests; it ends after them
static volatile sig_atomic_t g_ask;  // the engine wants a request before the next line

static void AskSignal(int signal) {
  (void)signal;
  g_ask = 1;
}

static void RedirectTerminal(void);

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
  const char* terminal = getenv("QUELT_STDIN");
  int redirect = terminal && strcmp(terminal, "1") == 0;
  unsetenv("QUELT_STDIN");
  const char* dvi = getenv("QUELT_DVI");
  if (dvi && strlen(dvi) < sizeof g_dvi) strcpy(g_dvi, dvi);
  unsetenv("QUELT_DVI");
  // A child outlives no engine, not even a stopped one.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (g_fd >= 0) {
    struct sigaction ask;
    memset(&ask, 0, sizeof ask);
    ask.sa_handler = AskSignal;
    ask.sa_flags = SA_RESTART;
    sigemptyset(&ask.sa_mask);
    sigaction(SIGUSR1, &ask, NULL);
    if (redirect) RedirectTerminal();
  }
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

// Descriptors that came with the engine's last answer ('P', 'R'); any others are closed.
enum { kPassedMax = 3 };
static int g_passed[kPassedMax];
static int g_passedCount;

static void DropPassed(void) {
  for (int i = 0; i < g_passedCount; i++) close(g_passed[i]);
  g_passedCount = 0;
}

static void ReadAll(void* data, size_t n) {
  char* p = (char*)data;
  while (n > 0) {
    union {
      struct cmsghdr align;
      char bytes[CMSG_SPACE(sizeof(int) * kPassedMax)];
    } control;
    struct iovec io = {p, n};
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control.bytes;
    m.msg_controllen = sizeof control.bytes;
    ssize_t r = recvmsg(g_fd, &m, MSG_CMSG_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) Gone();
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; i++) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (g_passedCount < kPassedMax)
          g_passed[g_passedCount++] = fd;
        else
          close(fd);
      }
    }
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
  if (head[0] != 'P' && head[0] != 'R') DropPassed();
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

static void Note(char kind, uint32_t id, const char* name, uint32_t length) {
  unsigned char note[5 + 4 + PATH_MAX];
  uint32_t n = 4 + length;
  note[0] = (unsigned char)kind;
  for (int i = 0; i < 4; i++) note[1 + i] = (unsigned char)(n >> (8 * i));
  memcpy(note + 5, &id, 4);
  if (length) memcpy(note + 9, name, length);
  WriteAllTo(g_notes >= 0 ? g_notes : g_fd, note, 5 + n);
}

// Before TeX waits for the engine, what it wrote so far reaches the files the engine reads.
static void FlushOutputs(void) {
  for (int i = 0; i < kOutputsMax; i++)
    if (g_outputs[i].file) fflush(g_outputs[i].file);
}

// Before a request for lines everything TeX buffered is out, its terminal too: the engine has
// read it all when it answers, so that a checkpoint taken then holds no byte twice.
static void FlushAll(void) { fflush(NULL); }

// ---- checkpoints ----

enum { kNotedMax = 256 };
static struct {
  int fd, writes;
  off_t offset;
} g_noted[kNotedMax];
static int g_notedCount;

static void SendPid(void) {
  uint32_t pid = (uint32_t)getpid();
  Send('H', &pid, 4);
}

// The live copy of a checkpoint: the engine's new channel, notes and terminal; every file back
// where it stood when the checkpoint parked, the ones it writes cut there.
static void Resume(int channel) {
  signal(SIGCHLD, SIG_DFL);
  setpgid(0, 0);
  close(channel);
  g_fd = g_passed[0];
  g_notes = g_passed[1];
  dup2(g_passed[2], 1);
  dup2(g_passed[2], 2);
  if (g_passed[2] > 2) close(g_passed[2]);
  g_passedCount = 0;
  for (int i = 0; i < g_notedCount; i++) {
    if (g_noted[i].writes && ftruncate(g_noted[i].fd, g_noted[i].offset) != 0) Gone();
    if (lseek(g_noted[i].fd, g_noted[i].offset, SEEK_SET) != g_noted[i].offset) Gone();
  }
  g_ask = 0;
  SendPid();
}

// The engine's 'P': 1 in a live copy resumed from the checkpoint (it asks again for its lines),
// 0 in the process that goes on.
static int Park(void) {
  if (g_passedCount != 1) Gone();
  int channel = g_passed[0];
  g_passedCount = 0;
  FlushAll();
  pid_t pid = fork();
  if (pid != 0) {  // the live process (or no checkpoint): the channel's end tells the engine
    close(channel);
    return 0;
  }
  setpgid(0, 0);  // the live run's group is killed alone
  signal(SIGCHLD, SIG_IGN);  // the live copies it forks leave no zombie
  close(g_fd);
  if (g_notes >= 0) close(g_notes);
  g_notes = -1;
  g_fd = channel;
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) _exit(1);
  dup2(null, 1);
  dup2(null, 2);
  close(null);
  g_notedCount = 0;
  for (int fd = 0; fd < 1024 && g_notedCount < kNotedMax; fd++) {
    struct stat st;
    if (fd == channel || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int flags = fcntl(fd, F_GETFL);
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (flags < 0 || at < 0) continue;
    g_noted[g_notedCount].fd = fd;
    g_noted[g_notedCount].writes = (flags & O_ACCMODE) != O_RDONLY;
    g_noted[g_notedCount].offset = at;
    g_notedCount++;
  }
  SendPid();
  for (;;) {
    char buffer[8];
    uint32_t n = 0;
    char kind = Receive(buffer, sizeof buffer, &n);
    if (kind != 'R' || g_passedCount != 3) _exit(0);
    pid_t live = fork();
    if (live == 0) {
      Resume(channel);
      return 1;
    }
    DropPassed();
  }
}


// The engine's 'K' (its payload in answer): 1 in the copy, whose batch now holds the tests.
static int Fork(struct Served* s, const char* answer, uint32_t n) {
  uint32_t pathLength;
  char path[PATH_MAX];
  if (n < 5) Gone();
  memcpy(&pathLength, answer, 4);
  if (pathLength == 0 || pathLength >= PATH_MAX || n - 4 < pathLength + 1) Gone();
  memcpy(path, answer + 4, pathLength);
  path[pathLength] = 0;
  if (memchr(path, 0, pathLength)) Gone();
  pid_t middle = fork();
  if (middle < 0) return 0;
  if (middle > 0) {
    while (waitpid(middle, NULL, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  if (fork() != 0) _exit(0);
  alarm(2);  // a test that never ends (the lines fell into an argument) ends here
  int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (out < 0 || null < 0) _exit(1);
  // Nothing the copy writes reaches the live process's files (they share their offsets).
  for (int fd = 0; fd < 1024; fd++)
    if (fd != out && fd != null && fcntl(fd, F_GETFD) >= 0) dup2(null, fd);
  dup2(out, 1);
  g_checking = 1;
  if (answer != s->batch) memcpy(s->batch, answer, n);
  s->endFollows = 0;
  s->batchAt = 4 + pathLength + 1;
  s->batchLength = n;
  return 1;
}

static int NextLine(struct Served* s) {
  if (s->batchAt >= s->batchLength && g_checking) {
    fflush(stdout);
    _exit(0);
  }
  if (g_ask && !g_checking && s->batchAt < s->batchLength) {
    static char* answer;
    uint32_t n = 0;
    char kind;
    g_ask = 0;
    if (!answer && !(answer = (char*)malloc(kBatchMax))) Gone();
    FlushAll();
    Send('Q', &s->id, 4);
    while ((kind = Receive(answer, kBatchMax, &n)) == 'K')
      if (Fork(s, answer, n)) return NextLine(s);
    if (kind != 'N') Gone();
  }
  if (s->batchAt >= s->batchLength) {
    g_ask = 0;
    if (s->endFollows) return 0;
    uint32_t n = 0;
    FlushAll();
    Send('L', &s->id, 4);
    char kind;
    int copy = 0;
    for (;;) {
      kind = Receive(s->batch, kBatchMax, &n);
      if (kind == 'K') {
        if ((copy = Fork(s, s->batch, n)) != 0) break;
      } else if (kind == 'P') {
        if ((copy = Park()) != 0) break;  // a resumed copy asks for its lines again
      } else {
        break;
      }
    }
    if (copy) return NextLine(s);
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
  // TeX takes this line now: the pages shipped so far are the DVI file's length.  What TeX wrote
  // for them (SyncTeX's records) is in its files before the note says so.
  if (!g_checking) FlushOutputs();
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
  if (mode && (mode[0] == 'w' || mode[0] == 'a') && g_fd >= 0 && g_formatLoaded && n > 0 && n < PATH_MAX) {
    FILE* f = real ? real(name, mode) : NULL;
    if (!f) return f;
    for (int i = 0; i < kOutputsMax; i++)
      if (!g_outputs[i].file) {
        g_outputs[i].file = f;
        g_outputs[i].id = g_nextOutput++;
        Note('W', g_outputs[i].id, name, (uint32_t)n);
        break;
      }
    return f;
  }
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

typedef int (*CloseFn)(FILE*);

int fclose(FILE* file) {
  static CloseFn real;
  if (!real) real = (CloseFn)dlsym(RTLD_NEXT, "fclose");
  uint32_t id = 0;
  for (int i = 0; file && i < kOutputsMax; i++)
    if (g_outputs[i].file == file) {
      id = g_outputs[i].id;
      g_outputs[i].file = NULL;
    }
  int r = real ? real(file) : EOF;
  if (id) Note('X', id, NULL, 0);
  return r;
}

// TeX's terminal reads: stream 0, a line a question, answered by the host's line callback.
static void RedirectTerminal(void) {
  struct Served* s = (struct Served*)calloc(1, sizeof *s);
  if (!s || !(s->batch = (char*)malloc(kBatchMax))) return;
  s->id = 0;
  cookie_io_functions_t io = {ServedRead, NULL, NULL, ServedClose};
  FILE* f = fopencookie(s, "r", io);
  if (f) stdin = f;
}
