// Landlock through its three system calls; no library needed.
#include "platform/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// The rights of later versions than the system's header knows.
constexpr uint64_t kExecute = 1ULL << 0;
// The bit positions are fixed by the kernel's Landlock interface and must not be renumbered.
constexpr uint64_t kWriteFile = 1ULL << 1;
constexpr uint64_t kReadFile = 1ULL << 2;
constexpr uint64_t kReadDir = 1ULL << 3;
constexpr uint64_t kRemoveDir = 1ULL << 4;
constexpr uint64_t kRemoveFile = 1ULL << 5;
constexpr uint64_t kMakeChar = 1ULL << 6;
constexpr uint64_t kMakeDir = 1ULL << 7;
constexpr uint64_t kMakeReg = 1ULL << 8;
constexpr uint64_t kMakeSock = 1ULL << 9;
constexpr uint64_t kMakeFifo = 1ULL << 10;
constexpr uint64_t kMakeBlock = 1ULL << 11;
constexpr uint64_t kMakeSym = 1ULL << 12;
constexpr uint64_t kRefer = 1ULL << 13;     // version 2
constexpr uint64_t kTruncate = 1ULL << 14;  // version 3

// What rights a file (not a folder) may be given.
constexpr uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate;

// The first member of the ruleset attribute is all version 1 to 3 know; later versions accept
// the short record.
struct RulesetAttr {
  uint64_t handled_access_fs;
};

// Packed to match the kernel's record of 12 bytes; normal alignment would pad it to 16.
struct PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
} __attribute__((packed));

long CreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}
long AddRule(int ruleset, const PathBeneathAttr* rule) {
  return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, rule, 0);
}
long RestrictSelf(int ruleset) { return syscall(SYS_landlock_restrict_self, ruleset, 0); }

// False when Landlock refused a rule; a folder that does not exist is skipped.
bool Allow(int ruleset, const std::string& path, uint64_t rights, std::string& why) {
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  // The kernel refuses a rule that gives folder rights to a file, so only the file rights are
  // kept: a write entry naming a file retains reading, writing and, where handled, truncating.
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) rights &= kFileRights;
  PathBeneathAttr rule{rights, fd};
  bool ok = AddRule(ruleset, &rule) == 0;
  // The message is built before close, which could change errno.
  if (!ok) why = "the rule for " + path + " was refused: " + strerror(errno);
  close(fd);
  return ok;
}

}  // namespace

int Sandbox_Version() {
  long v = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return v > 0 ? static_cast<int>(v) : 0;
}

// Once applied, the restriction cannot be lifted; it holds for the calling thread and what it
// starts later. Files opened before stay usable.
SandboxResult Sandbox_Restrict(const SandboxFolders& folders, std::string& why) {
  long version = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (version <= 0) {
    why = errno == EOPNOTSUPP ? "Landlock is switched off in this kernel" : "this kernel has no Landlock";
    return SandboxResult::Unsupported;
  }
  uint64_t read = kReadFile | kReadDir;
  uint64_t write = read | kWriteFile | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg | kMakeSym;
  // A handled right is denied wherever no rule grants it. Running programs and making device nodes
  // are handled but granted to no folder, so they are denied everywhere.
  RulesetAttr attr{kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar |
                   kMakeDir | kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym};
  // An older kernel refuses a ruleset with rights it does not know, so these are added by version,
  // to the handled set and the write rules alike.
  if (version >= 2) {
    attr.handled_access_fs |= kRefer;
    write |= kRefer;
  }
  if (version >= 3) {
    attr.handled_access_fs |= kTruncate;
    write |= kTruncate;
  }
  int ruleset = static_cast<int>(CreateRuleset(&attr, sizeof attr, 0));
  if (ruleset < 0) {
    why = std::string("Landlock refused the ruleset: ") + strerror(errno);
    return SandboxResult::Failed;
  }
  bool ok = true;
  // After the first refusal no further rule is tried, so `why` keeps the message of that one.
  for (const std::string& f : folders.read) ok = ok && Allow(ruleset, f, read, why);
  for (const std::string& f : folders.write) ok = ok && Allow(ruleset, f, write, why);
  for (const std::string& f : folders.shared) ok = ok && Allow(ruleset, f, write | kMakeFifo | kMakeSock, why);
  // Must come before the restriction: the kernel demands no_new_privs from a process without
  // administrator rights.
  if (ok && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = std::string("no_new_privs refused: ") + strerror(errno);
    ok = false;
  }
  if (ok && RestrictSelf(ruleset) != 0) {
    why = std::string("Landlock refused to restrict the process: ") + strerror(errno);
    ok = false;
  }
  // The restriction does not depend on this descriptor, so it is closed on success and failure
  // alike.
  close(ruleset);
  return ok ? SandboxResult::Applied : SandboxResult::Failed;
}

}  // namespace platform
