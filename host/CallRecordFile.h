#pragma once
// The file the call records go to (--cdr). Opened with O_APPEND, never truncated by the program: each record
// is handed to one write(2), and nothing is buffered in the program, so a crash loses no record already
// written.
//
// - Created 0640 whatever the umask, as the log file is: the records name who called whom.
// - O_NONBLOCK: a FIFO with no reader is refused at the start instead of holding it, and one whose reader
//   stops reading fails the write (the record is lost and said) instead of holding the relay.
//   O_NOFOLLOW: a link at the path is refused, so the program never writes where a planted link points.
// - A file found at the path is kept as private as one the program creates (host/AppendFile.h, keepToOwner):
//   another user's is refused, and one open to other users loses those permissions (said in the log).
// - A write the disk has room for only in part is taken back (the file is cut back to where it was), so
//   the file always ends in a whole line; a FIFO takes a record of up to PIPE_BUF bytes whole or not at all.
// - The file is opened again at its path when SIGUSR1 asks (host/ReopenSignal.h, after logrotate) and when
//   the path no longer leads to it (deleted or moved away: said in the log through notice()); a path that
//   cannot be opened again keeps the old file, and is tried again with the next record.
//
// Threads: none of its own and no lock: the thread that runs the call records owns it (checked: the first
// thread that writes becomes the owner; handOver() before the records move to another thread).
#include <sys/types.h>

#include <string>
#include <string_view>

#include "telephony/ThreadChecker.h"

namespace kelthar {

// Where the records go: the file below, or a list in tests.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // True when the sink holds nothing yet (the header line is then written first). Asked before each
    // append: a file is opened again here when it has to be, so that a new file gets its header.
    virtual bool empty() = 0;
    // Writes `record` whole or not at all; on a failure returns the reason (in Portuguese), else "".
    virtual std::string append(std::string_view record) = 0;
    // Something the log should say about the sink since the last call (a file opened again), or "".
    virtual std::string notice() { return {}; }
};

class CallRecordFile : public RecordSink {
public:
    // Opens (or creates) `path` for appending; throws std::runtime_error with the reason, in Portuguese,
    // naming the file, when it cannot.
    explicit CallRecordFile(std::string path);
    ~CallRecordFile() override;
    CallRecordFile(const CallRecordFile&) = delete;
    CallRecordFile& operator=(const CallRecordFile&) = delete;

    const std::string& path() const { return path_; }
    // The records move to another thread: the next thread that writes owns the file.
    void handOver() { owner_.detach(); }

    bool empty() override;
    std::string append(std::string_view record) override;
    std::string notice() override;

private:
    // Opens the path and keeps the file to its owner: -1 with the reason in `why`, else the descriptor, and
    // in `tightened` what was taken from other users.
    int openPrivate(std::string& why, std::string& tightened);
    // Opens the path again when asked to or when it no longer leads to the open file.
    void reopenIfNeeded();

    std::string path_;
    int fd_ = -1;
    bool regular_ = true;  // a regular file (else a FIFO or a device: no size, no cutting back)
    bool wrote_ = false;   // something was written to this descriptor (for files with no size)
    bool midLine_ = false;  // the file ends inside a line: the next record starts with a line break
    unsigned reopenSeen_ = 0;
    std::string notice_;
    bool reopenFailing_ = false;  // said once until the path can be opened again
    telephony::ThreadChecker owner_;
};

}  // namespace kelthar
