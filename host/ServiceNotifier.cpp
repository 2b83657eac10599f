#include "host/ServiceNotifier.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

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
    // The notices waiting, in the order they were first said, each kind ("READY", "STATUS"...) once; guarded by
    // mutex, as everything below. At most four, so that a ping never waits behind a stream of statuses.
    std::deque<std::string> waiting;
    bool sending = false;  // the thread has one notice out of the queue, on its way
    bool closing = false;
    bool gaveUp = false;   // close() stopped waiting: nothing more is sent
    Clock::time_point progress = Clock::now();  // when the socket last took a notice, or the end began

    static std::string_view kindOf(std::string_view text) { return text.substr(0, text.find('=')); }
    std::deque<std::string>::iterator find(std::string_view kind) {
        return std::find_if(waiting.begin(), waiting.end(),
                            [&](const std::string& text) { return kindOf(text) == kind; });
    }
    // A notice the socket had no room for goes back first, unless its kind was said again meanwhile: the
    // newer one waits already.
    void putBack(std::string text) {
        if (find(kindOf(text)) == waiting.end()) waiting.push_front(std::move(text));
    }
    // A kind already waiting keeps its place and takes the newer text.
    void say(std::string text) {
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex);
            if (closing) return;
            if (const auto it = find(kindOf(text)); it != waiting.end())
                *it = std::move(text);
            else
                waiting.push_back(std::move(text));
        }
        changed.notify_all();
    }

    void run();
};

void ServiceNotifier::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return !waiting.empty() || closing; });
        if (waiting.empty()) return;  // closing, and everything sent
        std::string text = std::move(waiting.front());
        waiting.pop_front();
        sending = true;
        lock.unlock();
        const ssize_t n =
            ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        lock.lock();
        sending = false;
        if (gaveUp) return;
        if (full) {
            putBack(std::move(text));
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
    state_->say("READY=1");
}

void ServiceNotifier::alive() {
    state_->say("WATCHDOG=1");
}

void ServiceNotifier::status(std::string line) {
    state_->say("STATUS=" + line);
}

void ServiceNotifier::stopping() {
    state_->say("STOPPING=1");
}

bool ServiceNotifier::close(std::chrono::milliseconds stalled) {
    if (!thread_.joinable()) return true;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.closing = true;
    s.progress = Clock::now();
    s.changed.notify_all();
    const auto done = [&] { return s.waiting.empty() && !s.sending; };
    while (!done() && Clock::now() - s.progress < stalled) s.changed.wait_for(lock, kRetryEvery);
    const bool finished = done();
    if (!finished) {
        // What still waits is dropped: the thread ends at its next look.
        s.gaveUp = true;
        s.waiting.clear();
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
