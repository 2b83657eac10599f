#pragma once
// The program without its window: the handlers' context over one component (facade, per-port tables,
// result-text buffer, log), the router that hands each component event to its handler, the port status that
// watches the events and the operations, and the queue the component posts to. ProgramThread owns one; tests
// and benchmarks run the same one headless.
//
// The relay's thread only (see Relay), but for the queue's post() and wake(), which any thread may call: the
// first thread that uses it owns it, until handOver(). The log and the port status it owns are checked the
// same way.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/CallRecordFile.h"
#include "host/CallRecords.h"
#include "host/EventLog.h"
#include "host/EventRouter.h"
#include "host/HostQueue.h"
#include "host/PortStatus.h"
#include "host/R2TraceFiles.h"
#include "host/Startup.h"
#include "passthrough/Context.h"
#include "telephony/Component.h"
#include "telephony/ThreadChecker.h"
#include "telephony/Tombrellib.h"

namespace kelthar {

class Program {
public:
    // `notify` is called (from any thread) when the queue has something to deliver or the component asks to
    // be woken; the owner then pumps on its own thread. Failures outright go to `report`.
    Program(
        telephony::Component& component, passthrough::PortTables& ports, telephony::TextBuffer& szRetorno,
        std::string programFolder, FailureReport report, std::function<void()> notify = [] {});
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Hands the component its stored settings, then the queue its events go to. Throws std::runtime_error
    // when the component refuses the settings.
    void hostComponent();

    // The creation handler; an operation that fails outright is reported and skips the rest of the set-up.
    void FormCreate(std::string_view aNumber);
    // Logs a missing or unreadable announcement; the program's start runs it after the creation handler,
    // whose own lines stay as they are.
    void checkAnnouncement();
    // The close handler; each failure is reported and the close goes on. It releases at least the ports the
    // creation handler set up since the last close. A service manager that started the program is told first
    // that it is stopping.
    void FormClose();

    void deliver(const telephony::Event& event) {
        KELTHAR_CHECK_THREAD(thread_);
        router.deliver(event);
    }
    // The thread that ran the program has ended: the next thread to use it owns it, and what it owns.
    void handOver();

    // --cdr: from now on every call that ends is written to `sink`, named `name` in the log (see
    // CallRecords). The sink must outlive the program; the entry opens the file before the start, so that a
    // file that cannot be opened is a start failure.
    void recordCalls(RecordSink& sink, const std::string& name);
    // --r2-trace: from now on each call's R2 trace is written to `traces` (see R2TraceFiles), which must
    // outlive the program; the entry makes it before the start, so that a folder that cannot be used is a
    // start failure.
    void traceCalls(R2TraceFiles& traces);
    // --metrics: the calls are counted by direction and outcome, as the records would say them, also without
    // --cdr (then nothing is written). After recordCalls, if that is called at all.
    void countCalls();
    // The call records, when recordCalls or countCalls was called: the R2 signalling notes each call's category here.
    CallRecords* callRecords() { return records_.get(); }

    telephony::Component& component;
    EventLog log;
    telephony::Tombrellib olib;
    passthrough::Context ctx;
    EventRouter router;
    PortStatus status;  // what each port is doing and each span's alarms (the "Portas" window, --status)
    HostQueue queue;

private:
    telephony::ThreadChecker thread_;
    FailureReport report_;
    std::int16_t portsSetUp_ = 0;  // the highest port FormCreate began to set up, until FormClose
    bool startRefused_ = false;    // the library answered FormCreate's start with a failure
    std::unique_ptr<CallRecords> records_;  // with --cdr
    R2TraceFiles* traces_ = nullptr;        // with --r2-trace
};

}  // namespace kelthar
