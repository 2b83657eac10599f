#include "host/ServiceNotifier.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <optional>

namespace kelthar {

namespace {

using Clock = std::chrono::steady_clock;

// How often a full socket is tried again: unconnected, it has no readiness to wait for.
constexpr std::chrono::milliseconds kRetryEvery{20};

}  // namespace

struct ServiceNotifier::State {
    explicit State(const std::string& address) {
        // An abstract name is written with '@' for its leading zero byte.
        if (address.size() < 2 || address.size() >= sizeof to.sun_path || (address[0] != '/' && address[0] != '@'))
            return;
        to.sun_family = AF_UNIX;
        address.copy(to.sun_path, address.size());
        if (to.sun_path[0] == '@') to.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    ~State() {
        if (fd >= 0) ::close(fd);
    }

    sockaddr_un to{};
    socklen_t length = 0;
    int fd = -1;

    std::mutex mutex;
    std::condition_variable changed;  // something to send, or the end; the sender went idle
    bool ready = false;  // the notices waiting, guarded by mutex as everything below
    std::optional<std::string> status;
    bool alive = false;
    bool stopping = false;
    bool sending = false;  // the thread has one notice out of the state, on its way
    bool closing = false;
    bool gaveUp = false;   // close() stopped waiting: nothing more is sent
    Clock::time_point progress = Clock::now();  // when the socket last took a notice, or the end began

    bool waiting() const { return ready || status || alive || stopping; }
    // The next notice, taken out of the state.
    std::string take() {
        if (std::exchange(ready, false)) return "READY=1";
        if (status) {
            std::string text = "STATUS=" + *status;
            status.reset();
            return text;
        }
        if (std::exchange(alive, false)) return "WATCHDOG=1";
        stopping = false;
        return "STOPPING=1";
    }
    // A notice the socket had no room for goes back, unless a newer one of its kind is waiting already.
    void putBack(const std::string& text) {
        if (text == "READY=1") ready = true;
        else if (text == "WATCHDOG=1") alive = true;
        else if (text == "STOPPING=1") stopping = true;
        else if (!status) status = text.substr(std::string("STATUS=").size());
    }
    void say(const std::function<void()>& set) {
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex);
            if (closing) return;
            set();
        }
        changed.notify_all();
    }

    void run();
};

void ServiceNotifier::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return waiting() || closing; });
        if (!waiting()) return;  // closing, and everything sent
        const std::string text = take();
        sending = true;
        lock.unlock();
        const ssize_t n =
            ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        lock.lock();
        sending = false;
        if (gaveUp) return;
        if (full) {
            putBack(text);
            changed.notify_all();
            // Not sooner for a notice said meanwhile: it waits behind this one anyway.
            const auto retry = Clock::now() + kRetryEvery;
            changed.wait_until(lock, retry, [&] { return gaveUp; });
            if (gaveUp) return;
            continue;
        }
        // Sent, or refused for good (no manager behind the address any more): either way it is done with.
        progress = Clock::now();
        changed.notify_all();
    }
}

ServiceNotifier::ServiceNotifier(std::string address) : state_(std::make_shared<State>(address)) {
    if (state_->fd < 0) return;
    thread_ = std::thread([state = state_] {
        ::pthread_setname_np(::pthread_self(), "kelthar-notify");
        state->run();
    });
}

ServiceNotifier::~ServiceNotifier() {
    close();
}

void ServiceNotifier::ready() {
    state_->say([this] { state_->ready = true; });
}

void ServiceNotifier::alive() {
    state_->say([this] { state_->alive = true; });
}

void ServiceNotifier::status(std::string line) {
    state_->say([&] { state_->status = std::move(line); });
}

void ServiceNotifier::stopping() {
    state_->say([this] { state_->stopping = true; });
}

bool ServiceNotifier::close(std::chrono::milliseconds stalled) {
    if (!thread_.joinable()) return true;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.closing = true;
    s.progress = Clock::now();
    s.changed.notify_all();
    const auto done = [&] { return !s.waiting() && !s.sending; };
    while (!done() && Clock::now() - s.progress < stalled) s.changed.wait_for(lock, kRetryEvery);
    const bool finished = done();
    if (!finished) {
        // What still waits is dropped: the thread ends at its next look.
        s.gaveUp = true;
        s.ready = s.alive = s.stopping = false;
        s.status.reset();
    }
    lock.unlock();
    s.changed.notify_all();
    if (finished)
        thread_.join();
    else
        thread_.detach();  // it may be in sendto; the state outlives us
    return finished;
}

}  // namespace kelthar
