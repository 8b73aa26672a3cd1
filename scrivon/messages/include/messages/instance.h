// One instance per user: a lock file in the user's runtime folder, held with flock for the life
// of the process (the kernel lets go of it when the process ends, however it ends).
//
// This is the messages program's own small form until the suite's shared instance lock of the
// programs' forwarding layer is in the tree; then this one function moves onto it.
#pragma once

#include <string>

namespace messages {

enum class InstanceState {
  First,    // this process holds the lock
  Running,  // another process of the user holds it
  Unknown,  // no trustworthy lock file (see `error`): the caller goes on without the check
};

// Takes the lock "<runtime folder>/<name>" ("/" in the name becomes "_"): created 0600 with
// O_NOFOLLOW and O_CLOEXEC, refused unless it is a regular file owned by the user.  The
// descriptor stays open (and locked) until the process ends.
InstanceState Take_InstanceLock(const std::string& name, std::string& error);

}  // namespace messages
