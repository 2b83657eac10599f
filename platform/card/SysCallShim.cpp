// The entry points that the renamed copy of libopenr2.a calls instead of open, close, ioctl, read, write and
// gettimeofday (see CMakeLists.txt). Calls on an in-memory device's descriptors go to the device that the
// innermost DeviceScope of this thread names; anything else goes on to the real system call, so OpenR2's
// own files (call logs, when enabled) still work.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "platform/card/ChannelDevice.h"

using kelthar::card::DeviceScope;

extern "C" {

int kelthar_card_open(const char* path, int flags, ...) {
    if (auto* device = DeviceScope::current()) {
        const int fd = device->open(path);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return ::open(path, flags, mode);
}

int kelthar_card_close(int fd) {
    if (auto* device = DeviceScope::current(); device && device->owns(fd)) return device->close(fd);
    return ::close(fd);
}

int kelthar_card_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (auto* device = DeviceScope::current(); device && device->owns(fd))
        return device->ioctl(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

ssize_t kelthar_card_read(int fd, void* buffer, size_t size) {
    if (auto* device = DeviceScope::current(); device && device->owns(fd))
        return device->read(fd, buffer, size);
    return ::read(fd, buffer, size);
}

ssize_t kelthar_card_write(int fd, const void* buffer, size_t size) {
    if (auto* device = DeviceScope::current(); device && device->owns(fd))
        return device->write(fd, buffer, size);
    return ::write(fd, buffer, size);
}

int kelthar_card_gettimeofday(struct timeval* tv, void* tz) {
    if (auto* device = DeviceScope::current()) {
        *tv = device->timeOfDay();
        return 0;
    }
    return ::gettimeofday(tv, static_cast<struct timezone*>(tz));
}

}  // extern "C"
