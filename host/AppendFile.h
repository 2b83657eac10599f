#pragma once
// How the log file and the call records' file are opened: for appending, never through a link, never
// waiting on a FIFO, and where their next line starts.
#include <string>

namespace kelthar {

// Opens `path` for appending; a file that is created gets 0640 whatever the umask. -1 with errno on failure.
// O_NONBLOCK: a FIFO with no reader is refused (ENXIO) instead of holding the start, and one whose reader
// stops reading makes write(2) say so instead of waiting. O_NOFOLLOW: a link at the path is refused, so the
// program (root, as a service) never writes where a link planted in the log folder points.
int openForAppend(const std::string& path);

// What keepToOwner found.
struct Privacy {
    std::string refused;    // why the file must not be used, in Portuguese, or ""
    std::string tightened;  // what was taken from other users, for the log, or ""
};

// Keeps the regular file open at `fd` as private as a file openForAppend creates: one another user owns
// (neither the program's user nor root) is refused, since its owner could read it and change its mode back;
// one that other users may read or write, or the group may write (made beforehand, or by hand with a loose
// umask), loses those permissions. A FIFO or a device is left as it is.
Privacy keepToOwner(int fd);

// Whether the regular file open at `fd` ends inside a line (an earlier run killed in the middle of a write):
// what is appended next then starts on a line of its own instead of being glued to the piece. The descriptor
// only writes, so the last byte is read through `path`, while the path still leads to that file.
bool endsInsideALine(int fd, const std::string& path);

}  // namespace kelthar
