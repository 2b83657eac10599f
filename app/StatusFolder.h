#pragma once
// Where each running program listens for `kelthar --status`: one socket per program, named by its process id,
// in the program's runtime folder (host/RuntimeFolder.h). --status asks its own folder and the service's
// (/run/kelthar), so that root reaches the service from any login. Qt-free; used by the program's status
// server and by --status.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kelthar {

// The folders --status asks, in order: this user's runtime folder, then the service's when it is another.
std::vector<std::string> statusFolders();

// The socket of the program with process id `pid` in `folder`.
std::string statusSocketPath(const std::string& folder, pid_t pid);

// The process ids of the sockets in `folder`, in increasing order.
std::vector<pid_t> statusSocketPids(const std::string& folder);

// Whether the process is known to have ended (its socket is then stale).
bool processEnded(pid_t pid);

// Removes the sockets of processes that have ended (a program killed outright leaves its socket behind).
void removeEndedSockets(const std::string& folder);

}  // namespace kelthar
