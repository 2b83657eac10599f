#pragma once
// The program on the relay's thread, as the window and the headless host watch it: the Program, the relay
// that runs it, and the feed its log's lines go to. The user actions a component posts are handled here, on
// the relay's thread, where they fall among the component's own lines: Limpa Log empties the feed, `dump`
// writes the kept lines, `close` runs the close steps and then tells the watcher.
//
// Owns the Program, the feed and the relay. Built on the watching thread, which from then on reaches the
// Program only through call() and post(); the hooks are called on the relay's thread and must only hand
// work over (a queued call), never wait for the watching thread.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "app/LogFeed.h"
#include "host/Program.h"
#include "host/Relay.h"

namespace kelthar {

class ProgramThread {
public:
    struct Hooks {
        std::function<void()> linesWaiting;             // the feed has lines for the window
        std::function<void(std::string)> failure;      // a failure outright, for the standard error report
        std::function<void()> closedByComponent;        // the component closed the window; the steps have run
    };

    // `trace` is where `dump` writes the kept lines. The relay's thread starts here; throws
    // std::runtime_error when the component refuses its stored settings.
    ProgramThread(telephony::Component& component, passthrough::PortTables& ports,
                  telephony::TextBuffer& szRetorno, std::string programFolder, LogFeed::Options feed,
                  std::FILE* trace, Hooks hooks);
    ~ProgramThread();
    ProgramThread(const ProgramThread&) = delete;
    ProgramThread& operator=(const ProgramThread&) = delete;

    // Runs `f` on the relay's thread with the Program, and waits for it.
    template <typename F>
    auto call(F f) {
        return relay_.call([this, &f] { return f(program_); });
    }
    void post(std::function<void(Program&)> task) {
        relay_.post([this, task = std::move(task)] { task(program_); });
    }

    // The creation handler, the announcement's check and, when no port is usable, the line that says so,
    // waited for; then the component's items are delivered.
    void create(const std::string& aNumber);
    void startDelivery() { relay_.startDelivery(); }
    // The close steps, once, waited for; nothing is delivered after them. False when they had already run.
    bool close();
    // Ends the relay's thread (after the close); the Program is then the caller's.
    void stop() { relay_.stop(); }

    LogFeed& feed() { return feed_; }
    // The port status as it is now, taken on the relay's thread and handed to `answer` there.
    void snapshot(std::function<void(StatusSnapshot)> answer);

private:
    void handle(telephony::UserAction action);
    void closeSteps();

    Hooks hooks_;
    std::FILE* trace_;
    Program program_;
    LogFeed feed_;
    Relay relay_;
    bool closed_ = false;  // relay's thread
};

}  // namespace kelthar
