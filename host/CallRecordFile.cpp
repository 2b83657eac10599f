#include "host/CallRecordFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/AppendFile.h"
#include "host/ReopenSignal.h"

namespace kelthar {

namespace {

bool isRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CallRecordFile::CallRecordFile(std::string path) : path_(std::move(path)), reopenSeen_(reopenGeneration()) {
    std::string why;
    std::string tightened;
    fd_ = openPrivate(why, tightened);
    if (fd_ < 0)
        throw std::runtime_error("não foi possível abrir o arquivo de registro de chamadas " + path_ + ": " +
                                 why);
    if (!tightened.empty()) notice_ = "Registro de chamadas: " + path_ + " " + tightened;
    regular_ = isRegular(fd_);
    midLine_ = endsInsideALine(fd_, path_);
}

CallRecordFile::~CallRecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

int CallRecordFile::openPrivate(std::string& why, std::string& tightened) {
    const int fd = openForAppend(path_);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    const Privacy privacy = keepToOwner(fd);
    if (!privacy.refused.empty()) {
        ::close(fd);
        why = privacy.refused;
        return -1;
    }
    tightened = privacy.tightened;
    return fd;
}

bool CallRecordFile::empty() {
    KELTHAR_CHECK_THREAD(owner_);
    reopenIfNeeded();
    if (!regular_) return !wrote_;
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_size == 0;
}

void CallRecordFile::reopenIfNeeded() {
    const unsigned generation = reopenGeneration();
    const bool asked = generation != reopenSeen_;
    bool gone = false;  // the path leads elsewhere, or nowhere: the file was deleted or moved
    if (regular_) {
        struct stat open {}, named {};
        gone = ::fstat(fd_, &open) == 0 &&
               (::stat(path_.c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino);
    }
    if (!asked && !gone) return;
    std::string why;
    std::string tightened;
    const int fresh = openPrivate(why, tightened);
    if (fresh < 0) {
        if (!reopenFailing_)
            notice_ = "Registro de chamadas: não foi possível reabrir " + path_ + ": " + why +
                      " — os registros seguem no arquivo anterior";
        reopenFailing_ = true;
        return;
    }
    if (gone && !asked)
        notice_ = "Registro de chamadas: " + path_ + " foi apagado ou movido; os registros seguem num arquivo "
                  "novo nesse caminho";
    else if (reopenFailing_)
        notice_ = "Registro de chamadas: " + path_ + " reaberto";
    if (!tightened.empty())
        notice_ = (notice_.empty() ? "Registro de chamadas: " + path_ : notice_ + ";") + " " + tightened;
    reopenFailing_ = false;
    reopenSeen_ = generation;
    ::close(fd_);
    fd_ = fresh;
    regular_ = isRegular(fd_);
    midLine_ = endsInsideALine(fd_, path_);
    wrote_ = false;
}

std::string CallRecordFile::notice() {
    KELTHAR_CHECK_THREAD(owner_);
    return std::exchange(notice_, {});
}

std::string CallRecordFile::append(std::string_view record) {
    KELTHAR_CHECK_THREAD(owner_);
    reopenIfNeeded();
    struct stat before {};
    if (regular_ && ::fstat(fd_, &before) != 0) return std::strerror(errno);
    // After a record an earlier run was killed in the middle of, a line break first, in the same write: the
    // piece stays a line of its own and this record a whole one.
    std::string broken;
    if (midLine_) {
        broken.reserve(record.size() + 1);
        broken.append("\n").append(record);
        record = broken;
    }
    ssize_t n = 0;
    do {
        n = ::write(fd_, record.data(), record.size());
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) == record.size()) {
        wrote_ = true;
        midLine_ = false;
        return {};
    }
    const std::string why = n < 0 ? (errno == EAGAIN ? std::string("o leitor não está lendo") : std::strerror(errno))
                                  : "sem espaço para o registro inteiro (" + std::to_string(n) + " de " +
                                        std::to_string(record.size()) + " bytes)";
    // A record cut short is taken back, so that the file ends in a whole line and the next record starts
    // one of its own. Only this program appends to the file, so its size before the write is where it ended.
    if (n > 0 && regular_ && ::ftruncate(fd_, before.st_size) != 0)
        return why + "; o registro ficou pela metade: " + std::strerror(errno);
    return why;
}

}  // namespace kelthar
