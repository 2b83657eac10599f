#pragma once
// Where each running program listens for `kelthar --status`: one socket per program, named by its process id,
// in the user's runtime folder ($XDG_RUNTIME_DIR/kelthar/, or /tmp/kelthar-UID/ when that is unset). The
// folder must be a real folder of the user's own that no one else can enter, so that no other user can read
// the status or plant a socket. Qt-free; used by the program's status server and by --status.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kelthar {

// The folder's path (it may not exist).
std::string statusFolderPath();

// Creates the folder (0700) when missing and checks it. Answers the path, or throws std::runtime_error with
// the reason, in Portuguese.
std::string prepareStatusFolder();

// Checks an existing folder as prepareStatusFolder does; answers the reason it cannot be used, or nothing.
// `missing` is set when there is no folder at all.
std::optional<std::string> statusFolderProblem(const std::string& folder, bool& missing);

// The socket of the program with process id `pid` in `folder`.
std::string statusSocketPath(const std::string& folder, pid_t pid);

// The process ids of the sockets in `folder`, in increasing order.
std::vector<pid_t> statusSocketPids(const std::string& folder);

// Whether the process is known to have ended (its socket is then stale).
bool processEnded(pid_t pid);

// Removes the sockets of processes that have ended (a program killed outright leaves its socket behind).
void removeEndedSockets(const std::string& folder);

}  // namespace kelthar
