#include "host/Relay.h"

#include <pthread.h>

#include <variant>

namespace kelthar {

Relay::Relay(Program& program, std::function<void(telephony::UserAction)> handle, FailureReport report)
    : program_(program), handle_(std::move(handle)), report_(std::move(report)) {
    std::lock_guard lock(mutex_);  // run() starts once the thread's id is known
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "kelthar-relay");  // for top -H, perf and gdb
        run();
    });
    threadId_ = thread_.get_id();
}

Relay::~Relay() {
    stop();
}

void Relay::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            tasks_.push_back(std::move(task));
            changed_.notify_one();
            return;
        }
    }
    task();  // the thread has ended: the caller holds the program now
}

void Relay::startDelivery() {
    std::lock_guard lock(mutex_);
    delivering_ = true;
    woken_ = true;
    changed_.notify_one();
}

void Relay::wake() {
    std::lock_guard lock(mutex_);
    if (woken_) return;
    woken_ = true;
    changed_.notify_one();
}

void Relay::stopDelivery() {
    std::lock_guard lock(mutex_);
    delivering_ = false;
    idleAt_.reset();
}

void Relay::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopping_ = true;
        changed_.notify_one();
    }
    thread_.join();
    program_.handOver();
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Posted after the thread took its last look: run here, in order, as post() now does.
    while (!tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        mutex_.unlock();
        task();
        mutex_.lock();
    }
}

void Relay::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (stopping_) return;
        const bool due = idleAt_ && std::chrono::steady_clock::now() >= *idleAt_;
        if (delivering_ && (woken_ || due)) {
            // Whatever is posted from here on is seen by this turn or wakes the next one.
            woken_ = false;
            idleAt_.reset();
            lock.unlock();
            const bool more = deliverOne();
            lock.lock();
            if (more && delivering_) woken_ = true;
            continue;
        }
        if (delivering_ && idleAt_)
            changed_.wait_until(lock, *idleAt_);
        else
            changed_.wait(lock);
    }
}

bool Relay::deliverOne() {
    if (auto item = program_.queue.take()) {
        if (const auto* event = std::get_if<telephony::Event>(&*item))
            program_.deliver(*event);
        else
            handle_(std::get<telephony::UserAction>(*item));
    }
    if (!program_.queue.empty()) return true;
    {
        std::lock_guard lock(mutex_);
        if (!delivering_) return false;  // the item was the close
    }
    std::optional<std::chrono::milliseconds> next;
    try {
        next = program_.component.idle();
    } catch (const std::exception& failure) {
        report_(failure.what());
    }
    if (!program_.queue.empty() || (next && next->count() <= 0)) return true;
    if (next) {
        std::lock_guard lock(mutex_);
        if (delivering_) idleAt_ = std::chrono::steady_clock::now() + *next;
    }
    return false;
}

}  // namespace kelthar
