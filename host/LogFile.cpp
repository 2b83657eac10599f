#include "host/LogFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/AppendFile.h"
#include "host/EventLog.h"
#include "host/LocalTime.h"
#include "host/ReopenSignal.h"

namespace kelthar {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

bool sameFile(int a, int b) {
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The file's own line, dated as the others, for lines that found no room in its queue.
std::string droppedLine(std::uint64_t dropped) {
    const std::time_t now = std::time(nullptr);
    char time[64];
    std::tm local{};
    localtime_r(&now, &local);
    if (std::strftime(time, sizeof time, "%X", &local) == 0) time[0] = '\0';
    return isoTime(localInstant(now)) + " " +
           formatLogLine(time, 0,
                         std::to_string(dropped) +
                             " linhas do log não couberam na fila do arquivo e não foram gravadas nele") +
           "\n";
}

}  // namespace

struct LogFile::State {
    State(std::string path, Limits limits) : path(std::move(path)), limits(limits) {}

    const std::string path;
    const Limits limits;
    int fd = -1;  // the file's thread only, once it runs

    mutable std::mutex mutex;
    std::condition_variable work;               // the thread: something queued, or stopping
    mutable std::condition_variable writtenCv;  // waitWritten: `written` moved
    std::deque<std::string> queued;
    std::size_t queuedBytes = 0;
    std::uint64_t handed = 0;   // lines handed over
    std::uint64_t written = 0;  // lines written, failed or dropped: nothing more will be done with them
    std::uint64_t dropped = 0;  // lines dropped for want of room, not yet said
    bool stopping = false;
    bool stopped = false;
    std::vector<std::string> notices;    // for the log, taken by the owner
    std::atomic<bool> hasNotice{false};  // so that the owner looks without the lock, once per line

    // The file's thread only.
    unsigned reopenSeen = 0;
    bool failing = false;        // writes fail
    bool reopenFailing = false;  // the path cannot be opened again: the old file goes on being written
    bool midLine = false;        // the file ends inside a line (a short write, or an earlier run's kill)
    std::string unfinished;      // the rest of the line a short write cut, written first when writes work
    std::uint64_t lost = 0;

    void run();
    void writeBatch(std::string& batch);
    void reopenIfAsked();
    bool writable() const;
    void failed(const std::string& what);
    void say(std::string text);
};

void LogFile::State::say(std::string text) {
    std::cerr << "kelthar: " << text << std::endl;
    std::lock_guard lock(mutex);
    notices.push_back(std::move(text));
    hasNotice.store(true, std::memory_order_release);
}

void LogFile::State::failed(const std::string& what) {
    if (failing) return;
    failing = true;
    say("Falha ao gravar o arquivo de log " + path + ": " + what +
        " — o relé continua; as linhas seguem " + limits.elsewhere + " e o arquivo é tentado de novo a cada linha");
}

// Whether a descriptor that would block (a FIFO whose reader is slow) takes more within `stalledWrite`: a
// reader that does not is taken as stalled, and its lines are lost to the file as on a failing disk.
bool LogFile::State::writable() const {
    pollfd ready{fd, POLLOUT, 0};
    return ::poll(&ready, 1, static_cast<int>(limits.stalledWrite.count())) > 0 && (ready.revents & POLLOUT);
}

void LogFile::State::reopenIfAsked() {
    const unsigned generation = reopenGeneration();
    if (generation == reopenSeen) return;
    const int fresh = openForAppend(path);
    if (fresh < 0) {  // the old file is kept until the path can be opened; tried again at the next batch
        if (!reopenFailing)
            say("Não foi possível reabrir o arquivo de log " + path + ": " + reason(errno) +
                " — as linhas seguem no arquivo anterior");
        reopenFailing = true;
        return;
    }
    if (reopenFailing) say("Arquivo de log " + path + " reaberto");
    reopenFailing = false;
    reopenSeen = generation;
    if (!sameFile(fd, fresh)) {  // the cut line stays at the old file's end; the new one is looked at
        unfinished.clear();
        midLine = endsInsideALine(fresh, path);
    }
    ::close(fd);
    fd = fresh;
}

// A line is never left cut in the middle of the file: when a write takes only part of the batch (a disk
// that fills up, a pipe whose reader stops with room for a few bytes left) and the next fails, the rest of
// the line it cut goes first in the next write to the file, ahead of the lines that came since, and only
// the lines not begun are lost. Written from the next line's start instead, the file would hold the piece
// followed by other lines.
void LogFile::State::writeBatch(std::string& batch) {
    reopenIfAsked();
    if (!unfinished.empty())
        batch.insert(0, unfinished);
    else if (midLine)  // a piece whose rest is not known: the next line starts a line of its own
        batch.insert(0, 1, '\n');
    unfinished.clear();
    std::string_view rest(batch);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            midLine = rest.data()[-1] != '\n';
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && !failing && writable()) {
            continue;  // a FIFO's reader took some: go on
        } else {
            failed(n == 0 ? std::string("nada foi gravado") : reason(errno));
            if (midLine) {
                unfinished = rest.substr(0, rest.find('\n') + 1);
                rest.remove_prefix(unfinished.size());
            }
            lost += static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n'));
            return;
        }
    }
    midLine = false;
    if (failing) {
        failing = false;
        say("Arquivo de log " + path + " voltou a ser gravado; " + std::to_string(lost) +
            (lost == 1 ? " linha não foi gravada nele" : " linhas não foram gravadas nele"));
        lost = 0;
    }
}

void LogFile::State::run() {
    std::string batch;
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait_for(lock, limits.reopenPoll, [&] { return !queued.empty() || stopping; });
        if (queued.empty()) {
            if (stopping) break;
            lock.unlock();
            reopenIfAsked();  // a SIGUSR1 with no line after it: the old file is let go all the same
            lock.lock();
            continue;
        }
        std::uint64_t lines = dropped;  // done with once the lines queued around them are
        if (dropped > 0) {
            batch += droppedLine(dropped);
            dropped = 0;
        }
        while (!queued.empty()) {
            batch += queued.front();
            queuedBytes -= queued.front().size();
            queued.pop_front();
            ++lines;
        }
        lock.unlock();
        writeBatch(batch);
        batch.clear();
        lock.lock();
        written += lines;
        writtenCv.notify_all();
    }
    stopped = true;
    writtenCv.notify_all();
}

LogFile::LogFile(std::string path, Limits limits) : state_(std::make_shared<State>(std::move(path), limits)) {
    state_->fd = openForAppend(state_->path);
    if (state_->fd < 0)
        throw std::runtime_error("não foi possível abrir o arquivo de log " + state_->path + ": " +
                                 reason(errno));
    state_->reopenSeen = reopenGeneration();
    state_->midLine = endsInsideALine(state_->fd, state_->path);
    thread_ = std::thread([state = state_] {
        ::pthread_setname_np(::pthread_self(), "kelthar-logfile");
        state->run();
    });
}

LogFile::~LogFile() {
    close();
}

const std::string& LogFile::path() const {
    return state_->path;
}

void LogFile::append(std::string_view stamp, std::string_view line) {
    State& s = *state_;
    std::string text;
    text.reserve(stamp.size() + line.size() + 2);
    text.append(stamp).append(1, ' ').append(line).append(1, '\n');
    std::lock_guard lock(s.mutex);
    ++s.handed;
    if (s.stopping || (s.queuedBytes + text.size() > s.limits.queuedBytes && s.queuedBytes > 0)) {
        ++s.dropped;  // counted with the next batch, which the queued lines make sure of
        return;
    }
    s.queuedBytes += text.size();
    s.queued.push_back(std::move(text));
    s.work.notify_one();
}

std::vector<std::string> LogFile::takeNotices() {
    if (!state_->hasNotice.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(state_->mutex);
    state_->hasNotice.store(false, std::memory_order_relaxed);
    return std::exchange(state_->notices, {});
}

std::uint64_t LogFile::handedOver() const {
    std::lock_guard lock(state_->mutex);
    return state_->handed;
}

void LogFile::waitWritten(std::uint64_t count) const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.writtenCv.wait(lock, [&] { return s.written >= count || s.stopped; });
}

std::function<void()> LogFile::writtenGate() const {
    return [state = state_] {
        std::unique_lock lock(state->mutex);
        const std::uint64_t count = state->handed;
        state->writtenCv.wait(lock, [&] { return state->written >= count || state->stopped; });
    };
}

void LogFile::close() {
    if (!thread_.joinable()) return;
    State& s = *state_;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.work.notify_one();
        // A disk that does not answer must not keep the program from ending.
        if (!s.writtenCv.wait_for(lock, s.limits.closeLimit, [&] { return s.stopped; })) {
            lock.unlock();
            thread_.detach();  // the state outlives us; the descriptor goes with the process
            return;
        }
    }
    thread_.join();
    ::close(s.fd);
    s.fd = -1;
}

std::string_view currentLogDate(std::time_t now) {
    static std::time_t cachedSecond = -1;
    static std::string cached;
    if (now != cachedSecond) {
        cached = isoTime(localInstant(now));
        cachedSecond = now;
    }
    return cached;
}

}  // namespace kelthar
