#include "host/OutputWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kelthar {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 64 * 1024;  // a pipe's buffer

struct OutputWriter::State {
    // The writer's own copy of the descriptor: a thread that close() gave up on may still be writing, and must
    // never write to whatever the owner's number is given to once the owner closes it. Without a free number
    // for the copy, the owner's own is used.
    State(int ownersFd, DropNotice notice, Limits limits)
        : copied(::fcntl(ownersFd, F_DUPFD_CLOEXEC, 0)),
          fd(copied >= 0 ? copied : ownersFd),
          notice(std::move(notice)),
          limits(limits) {}
    ~State() {
        if (copied >= 0) ::close(copied);
    }

    const int copied;
    const int fd;
    const DropNotice notice;
    const Limits limits;

    std::mutex mutex;
    std::condition_variable work;     // the thread: something queued, or stopping
    std::condition_variable room;     // callers: the thread took the queue
    std::condition_variable written;  // close(): the thread finished a batch
    std::deque<std::string> queued;   // complete lines, newlines included
    std::size_t queuedBytes = 0;
    std::uint64_t dropped = 0;
    std::function<void()> beforeWrite;
    bool busy = false;      // the thread is writing a batch
    bool stopping = false;  // close() was called: nothing more is queued
    bool broken = false;    // a write failed for good (the reader closed its end): everything is discarded
    // When the thread last got bytes out, or began its batch; read without the lock.
    std::atomic<Clock::rep> progress{0};

    void markProgress() {
        progress.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    Clock::duration sinceProgress() const {
        return Clock::now() - Clock::time_point(Clock::duration(progress.load(std::memory_order_relaxed)));
    }
    bool stalledFor(Clock::duration span) const { return busy && sinceProgress() >= span; }
    // A line longer than the whole bound goes in while the queue is within it, so that one very long line is
    // never lost for its length alone; the queue then holds at most the bound and that one line.
    bool fits(std::size_t size) const {
        return queuedBytes + size <= limits.queuedBytes ||
               (size > limits.queuedBytes && queuedBytes < limits.queuedBytes);
    }
    void push(std::string line) {
        line.push_back('\n');
        queuedBytes += line.size();
        queued.push_back(std::move(line));
    }

    // With the lock held: the notice for what was dropped goes in first, whatever the bound.
    void queueNotice() {
        if (dropped == 0) return;
        if (notice) push(notice(dropped));
        dropped = 0;
    }

    void run();
    bool writeAll(std::string_view bytes);
};

// Writes `bytes` whole, waiting as long as the reader makes it wait. False when the descriptor refuses them
// for good (EPIPE with the reader gone, a closed descriptor).
bool OutputWriter::State::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // A slice at a time, so that a long line shows its progress to close() as the reader takes it.
        const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kBatch));
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            markProgress();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};  // a descriptor inherited non-blocking: wait for room
            ::poll(&out, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

void OutputWriter::State::run() {
    std::string batch;
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return !queued.empty() || stopping; });
        if (queued.empty()) return;  // stopping, and everything written
        // A batch of at most kBatch bytes, so that room comes back as the reader takes them.
        while (!queued.empty() && batch.size() < kBatch) {
            batch += queued.front();
            queuedBytes -= queued.front().size();
            queued.pop_front();
        }
        busy = true;
        markProgress();
        room.notify_all();
        const std::function<void()> gate = beforeWrite;
        lock.unlock();
        if (gate) gate();
        const bool ok = writeAll(batch);
        batch.clear();
        lock.lock();
        busy = false;
        if (!ok) {
            broken = true;
            queued.clear();
            queuedBytes = 0;
        }
        written.notify_all();
        if (broken) return;
    }
}

OutputWriter::OutputWriter(int fd, DropNotice notice, Limits limits)
    : state_(std::make_shared<State>(fd, std::move(notice), limits)) {
    state_->markProgress();
    thread_ = std::thread([state = state_] {
        ::pthread_setname_np(::pthread_self(), "kelthar-stdout");
        state->run();
    });
}

OutputWriter::~OutputWriter() {
    close();
}

void OutputWriter::writeLine(std::string_view line) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stopping || s.broken) return;
    const std::size_t size = line.size() + 1;
    // A reader that is getting the bytes out holds the caller briefly; one that is stuck, not at all.
    if (!s.fits(size) && !s.stalledFor(s.limits.stalled))
        s.room.wait_for(lock, s.limits.waitForRoom, [&] { return s.fits(size) || s.broken; });
    if (s.broken) return;
    if (!s.fits(size)) {
        ++s.dropped;
        return;
    }
    s.queueNotice();
    s.push(std::string(line));
    s.work.notify_one();
}

void OutputWriter::setBeforeWrite(std::function<void()> gate) {
    std::lock_guard lock(state_->mutex);
    state_->beforeWrite = std::move(gate);
}

std::uint64_t OutputWriter::dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

std::FILE* OutputWriter::stream() {
    if (stream_) return stream_;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        auto& self = *static_cast<OutputWriter*>(cookie);
        std::string_view rest(data, size);
        for (std::size_t eol; (eol = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(eol + 1)) {
            self.partial_.append(rest.substr(0, eol));
            self.writeLine(self.partial_);
            self.partial_.clear();
        }
        self.partial_.append(rest);
        return static_cast<ssize_t>(size);
    };
    stream_ = ::fopencookie(this, "w", io);
    if (stream_) std::setvbuf(stream_, nullptr, _IONBF, 0);  // each write reaches the queue at once, in order
    return stream_;
}

bool OutputWriter::close() {
    if (!thread_.joinable()) return true;
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!partial_.empty()) {  // a last line without its newline, as it was written
        s.queuedBytes += partial_.size();
        s.queued.push_back(partial_);
    }
    s.queueNotice();
    s.stopping = true;
    s.markProgress();  // the close's own wait starts now, whatever the thread was doing before
    s.work.notify_one();
    const auto limit = Clock::now() + s.limits.closeLimit;
    const auto done = [&] { return s.broken || (s.queued.empty() && !s.busy); };
    while (!done() && Clock::now() < limit && s.sinceProgress() < s.limits.closeStalled)
        s.written.wait_for(lock, std::chrono::milliseconds(20));
    const bool finished = done();
    const bool complete = finished && !s.broken;
    lock.unlock();
    if (finished)
        thread_.join();
    else
        thread_.detach();  // blocked in write(2) on a reader that is not coming back; the state outlives us
    return complete;
}

}  // namespace kelthar
