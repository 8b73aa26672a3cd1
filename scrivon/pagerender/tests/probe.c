/* A test-only library preloaded into a program: it stands for a hole in the program's own checks.
 * The first time the program opens a path that holds "landlock-probe-trigger" (a document asks
 * for that file), it tries, from inside the running process, to write $PROBE_DIR/written, to read
 * $PROBE_DIR/secret.txt and to start /bin/sh (which would make $PROBE_DIR/ran), and tells on
 * standard error what came of each: "probe write: done" or "probe write: refused (reason)".
 * PROBE_SKIP=N lets the first N such opens pass (the program's own look at its input). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef FILE* (*FopenFn)(const char*, const char*);

static int g_done = 0;

static void Tell(const char* what, int ok, int error) {
  char line[200];
  int n = ok ? snprintf(line, sizeof line, "probe %s: done\n", what)
             : snprintf(line, sizeof line, "probe %s: refused (%s)\n", what, strerror(error));
  if (n > 0) (void)!write(2, line, (size_t)n);
}

static void Probe(void) {
  const char* dir = getenv("PROBE_DIR");
  OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "open");
  if (g_done || !dir || !real) return;
  g_done = 1;
  char path[4096];
  snprintf(path, sizeof path, "%s/written", dir);
  int fd = real(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int error = errno;
  if (fd >= 0) (void)!write(fd, "hole\n", 5), close(fd);
  Tell("write", fd >= 0, error);
  snprintf(path, sizeof path, "%s/secret.txt", dir);
  fd = real(path, O_RDONLY | O_CLOEXEC);
  error = errno;
  if (fd >= 0) close(fd);
  Tell("read", fd >= 0, error);
  snprintf(path, sizeof path, "echo ran > '%s/ran'", dir);
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", path, (char*)NULL);
    _exit(100 + (errno & 63));
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  Tell("exec", child > 0 && code == 0, code >= 100 ? code - 100 : ECHILD);
}

static void Look(const char* path) {
  static int seen = 0;
  if (!path || !strstr(path, "landlock-probe-trigger")) return;
  const char* skip = getenv("PROBE_SKIP");
  if (seen++ >= (skip ? atoi(skip) : 0)) Probe();
}

static int Mode(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0; }

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = Mode(flags, ap);
  va_end(ap);
  Look(path);
  OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = Mode(flags, ap);
  va_end(ap);
  Look(path);
  OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "open64");
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = Mode(flags, ap);
  va_end(ap);
  Look(path);
  OpenAtFn real = (OpenAtFn)dlsym(RTLD_NEXT, "openat");
  return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = Mode(flags, ap);
  va_end(ap);
  Look(path);
  OpenAtFn real = (OpenAtFn)dlsym(RTLD_NEXT, "openat64");
  return real(dirfd, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  Look(path);
  FopenFn real = (FopenFn)dlsym(RTLD_NEXT, "fopen");
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  Look(path);
  FopenFn real = (FopenFn)dlsym(RTLD_NEXT, "fopen64");
  return real(path, mode);
}
