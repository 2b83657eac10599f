#pragma once
// DahdiSys over the real kernel: each call is libc's. Stateless; any thread.
#include "platform/dahdi/DahdiSys.h"

namespace kelthar::dahdi {

class KernelSys final : public DahdiSys {
public:
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* buffer, std::size_t size) override;
    int poll(pollfd* fds, nfds_t nfds, int timeoutMs) override;
    int eventfd(unsigned int initval, int flags) override;
    ssize_t readText(const char* path, char* buffer, std::size_t size) override;
    int setRealtimePriority(int priority) override;
};

}  // namespace kelthar::dahdi
