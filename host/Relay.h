#pragma once
// The relay's own thread: it runs one Program, one thing at a time, with a loop of its own, so that calls
// never wait for a window that is painting, copying or frozen. The loop takes, in turn, the tasks other
// threads post to it (start-up, close, a status snapshot, the watchdog's ping) and the items the component
// hands over (events to the router, user actions to `handle`); it asks the component for more once
// everything posted has been handled, and again when the component's idle() said to.
//
// The window and the headless host build the Program and this object on their own thread and, from then on,
// reach the Program only through post() and call(). Once stop() has ended the thread, the Program belongs to
// whoever holds it: post() and call() then run at once on the caller's thread.
//
// Owns its thread, the tasks waiting for it and the delivery's timer. post() and wake() on any thread, the
// relay's own included (a handler or the component's idle() may post or wake); call() on any thread, where it
// waits for the relay, except on the relay's own, where it runs at once; stop() on any thread but the relay's,
// and waits for it. Everything else runs on the relay's thread. `mutex_` is only ever taken alone: no task,
// item or idle() runs under it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "host/Program.h"

namespace kelthar {

class Relay {
public:
    using Task = std::function<void()>;

    // `handle` takes the user actions the component posts; idle()'s failures go to `report`. Both run on the
    // relay's thread. The thread starts here.
    Relay(Program& program, std::function<void(telephony::UserAction)> handle, FailureReport report);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Runs `task` on the relay's thread after the tasks posted before it.
    void post(Task task);
    // Runs `f` on the relay's thread and waits for it; its result or its exception comes back here.
    template <typename F>
    auto call(F f) -> std::invoke_result_t<F&>;

    // The component's items are delivered from now on (once the creation handler has run).
    void startDelivery();
    // The queue has something, or the component asks for idle() again: the program's `notify`.
    void wake();
    // Relay's thread: nothing more is delivered (the close steps have run).
    void stopDelivery();
    // Runs the tasks already posted, ends the thread and waits for it. Any thread but the relay's.
    void stop();

    bool onRelayThread() const { return std::this_thread::get_id() == threadId_; }

private:
    void run();
    // One item, then idle() when nothing is left; true when there is more to do at once.
    bool deliverOne();

    Program& program_;
    std::function<void(telephony::UserAction)> handle_;
    FailureReport report_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    bool woken_ = false;
    bool delivering_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    // When idle() asked to be called again; none: only at a wake.
    std::optional<std::chrono::steady_clock::time_point> idleAt_;
    std::thread::id threadId_;
    std::thread thread_;
};

template <typename F>
auto Relay::call(F f) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (onRelayThread()) return f();
    std::packaged_task<Result()> task(std::move(f));
    std::future<Result> done = task.get_future();
    post([&task] { task(); });
    return done.get();
}

}  // namespace kelthar
