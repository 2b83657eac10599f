#include "app/Session.h"

#include <unistd.h>

#include <iostream>

#include "app/ComponentTable.h"
#include "host/EventLog.h"

namespace kelthar {

Session::Session(const CommandLine& line) : line_(line), out_(STDOUT_FILENO, droppedEchoLine) {}

Session::~Session() {
    detach();
    component_.reset();  // after the host, which the entry has let go by now
    out_.close();        // what is queued is written, unless the reader has stopped taking it
    if (logFile_) logFile_->close();
}

telephony::Component& Session::open() {
    if (line_.isSet("log-file")) {
        logFile_ = std::make_unique<LogFile>(line_.value("log-file"));
        LogFile::reopenOnSignal();
        // Standard output waits for the file before each batch, so a line seen there is in the file too.
        out_.setBeforeWrite(logFile_->writtenGate());
    }
    component_ = makeComponent(
        line_.value("component"), [&](std::string_view option) { return line_.isSet(option); }, out_.stream());
    return *component_;
}

void Session::attach(ProgramThread& program, bool echo) {
    program.call([&](Program& p) {
        if (echo) p.log.setEcho(&out_);
        p.log.setFile(logFile_.get());
        if (line_.isSet("cdr")) p.recordCalls(line_.value("cdr"));
    });
    // --status from another terminal is answered from here on.
    statusServer_ = std::make_unique<StatusServer>(
        [&program](std::function<void(StatusSnapshot)> answer) { program.snapshot(std::move(answer)); },
        line_.value("component"), std::cerr);
    // A ping is sent from the relay's thread: a handler that hangs there stops them.
    heartbeat_.pingThrough([&program](std::function<void()> ping) {
        program.post([ping = std::move(ping)](Program&) { ping(); });
    });
}

}  // namespace kelthar
