#pragma once
// The file the call records go to (--cdr). Opened once with O_APPEND, never truncated: each record is handed
// to one write(2), so a record is either all in the file or, on a failure, reported; nothing is buffered in
// the program, so a crash loses no record already written. Owned by the host; user-interface thread only.
#include <string>
#include <string_view>

namespace kelthar {

// Where the records go: the file below, or a list in tests.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // True when the sink holds nothing yet (the header line is then written first).
    virtual bool empty() const = 0;
    // Writes `record` whole; on a failure returns the reason (in Portuguese), else an empty string.
    virtual std::string append(std::string_view record) = 0;
};

class CallRecordFile : public RecordSink {
public:
    // Opens (or creates, mode 0644) `path` for appending. If it cannot be opened, openError() says why and
    // every append fails with that reason.
    explicit CallRecordFile(std::string path);
    ~CallRecordFile() override;
    CallRecordFile(const CallRecordFile&) = delete;
    CallRecordFile& operator=(const CallRecordFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& openError() const { return openError_; }

    bool empty() const override;
    std::string append(std::string_view record) override;

private:
    std::string path_;
    int fd_ = -1;
    std::string openError_;
};

}  // namespace kelthar
