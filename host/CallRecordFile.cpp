#include "host/CallRecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelthar {

CallRecordFile::CallRecordFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) openError_ = std::strerror(errno);
}

CallRecordFile::~CallRecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool CallRecordFile::empty() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size == 0;
}

std::string CallRecordFile::append(std::string_view record) {
    if (fd_ < 0) return openError_;
    ssize_t n = 0;
    do {
        n = ::write(fd_, record.data(), record.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::strerror(errno);
    // A short write on a regular file means the disk filled up midway: the record is cut.
    if (static_cast<std::size_t>(n) != record.size())
        return "gravação incompleta (" + std::to_string(n) + " de " + std::to_string(record.size()) +
               " bytes)";
    return {};
}

}  // namespace kelthar
