#pragma once
// What the window's run and the headless run own besides their Qt application and their host (the window or
// HeadlessHost): standard output's writer, the writer of the component's operator lines on standard error,
// the log file, the call records' file, the component, the server that answers --status and
// the service manager's heartbeat; and the metrics endpoint (--metrics). The writers and the heartbeat come
// with the session; open() makes the files, the metrics endpoint and the component before the host; attach()
// makes the --status server once the host's program runs. detach() lets go of all that reads that program
// (the metrics endpoint, whose thread ends there, the --status server, the heartbeat) before the host goes;
// the rest goes after it, the component first, then the writers.
//
// Owned by the program entry; the main thread (the event loop's) only.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "app/CommandLine.h"
#include "app/ServiceHeartbeat.h"
#include "app/StatusServer.h"
#include "host/CallRecordFile.h"
#include "host/LogFile.h"
#include "host/MetricsServer.h"
#include "host/OperatorLines.h"
#include "host/OutputWriter.h"
#include "host/R2TraceFiles.h"
#include "app/ProgramThread.h"
#include "telephony/Component.h"

namespace kelthar {

class Session {
public:
    explicit Session(const CommandLine& line);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens --log-file (its first lines are then in it) and --cdr, listens for --metrics, and makes the
    // component the command line names; throws std::exception with the reason when any of them cannot be.
    telephony::Component& open();

    // Everything the program writes on standard output goes through here, lines whole and in order; if no
    // one reads them, lines are dropped and counted, never waited for (see OutputWriter).
    OutputWriter& out() { return out_; }

    // Hooks the host's program up: the log's copies (standard output when `echo`, the log file), the call
    // records, the --status server and the watchdog's pings, which go through the relay's thread.
    void attach(ProgramThread& program, bool echo);
    // Start-up has run (a start that left no port usable has said so in the log). Under a service manager:
    // READY=1, the health on STATUS= and the watchdog's pings; or false when nothing is usable, which the
    // service manager has been told: the entry then runs the close steps and ends as a failed start.
    bool started();
    // Before the host goes: nothing may read its program any more.
    void detach() {
        metricsServer_.reset();  // its thread ends here: no scrape reaches the program from now on
        statusServer_.reset();
        heartbeat_.stop();  // its timers first: a STATUS= already handed over holds its own summary
        program_ = nullptr;
    }

private:
    ProgramIdentity identity() const;

    const CommandLine& line_;
    bool journal_;  // standard output is the journal's stream: each line carries its priority
    OutputWriter out_;
    OperatorLines operatorLines_{STDERR_FILENO};  // the component's threads say them; outlives the component
    std::unique_ptr<LogFile> logFile_;
    std::unique_ptr<CallRecordFile> recordFile_;  // outlives the host's program, which writes to it
    std::unique_ptr<R2TraceFiles> traces_;        // the same
    std::unique_ptr<telephony::Component> component_;
    std::unique_ptr<StatusServer> statusServer_;
    ServiceHeartbeat heartbeat_;
    // The host's, from attach() to detach(); read by the metrics server's thread too.
    std::atomic<ProgramThread*> program_{nullptr};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();  // for the uptime
    std::unique_ptr<MetricsServer> metricsServer_;  // made before the host, gone before it (see detach)
};

}  // namespace kelthar
