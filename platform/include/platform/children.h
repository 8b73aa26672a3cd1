// The direct children of a process and signals that cannot reach a stranger.
//
// A process id is only a number: once its process has ended and been reaped, the kernel may give
// it to another process.  The scan below opens a pidfd for every child it finds, at the moment it
// finds it, and signals go through those descriptors: a process that has ended meanwhile gets
// nothing and its id's new owner is never touched.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ChildRef {
  int pid = -1;
  int pidfd = -1;  // -1 where the kernel has no pidfds (the child is then skipped by Signal_Pidfd)
  std::string name;  // the executable's name as /proc/PID/stat gives it
};

// The processes whose parent (PPid of /proc/PID/status) is `parent`, each with a pidfd opened
// during the scan.  False when /proc cannot be read (nothing is returned then).
bool DirectChildren(int parent, std::vector<ChildRef>& children);

// Closes the descriptors of a scan.
void CloseChildRefs(std::vector<ChildRef>& children);

// Sends the signal through a pidfd; false when the process has ended or the call failed.
bool Signal_Pidfd(int pidfd, int signal);

// A pidfd for the process, -1 when it does not exist or the kernel has none (close-on-exec).
int Pidfd_Open(int pid);

}  // namespace platform
