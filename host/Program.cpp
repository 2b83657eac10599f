#include "host/Program.h"

#include "host/AnnouncementCheck.h"
#include "host/ServiceManager.h"
#include "telephony/StateBlock.h"

namespace kelthar {

Program::Program(telephony::Component& component, passthrough::PortTables& ports,
                 telephony::TextBuffer& szRetorno, std::string programFolder, FailureReport report,
                 std::function<void()> notify)
    : component(component),
      olib(component),
      ctx{olib, ports, szRetorno, log, std::move(programFolder)},
      router(ctx, report),
      status(ports),
      queue(std::move(notify)),
      report_(std::move(report)) {
    router.addObserver([this](const telephony::Event& event) { status.observe(event); });
    olib.addObserver([this](telephony::Op op, std::span<const telephony::Value> args,
                            const telephony::Value& answer) { status.operation(op, args, answer); });
}

void Program::hostComponent() {
    KELTHAR_CHECK_THREAD(thread_);
    component.loadState(telephony::makeStateBlock(telephony::defaultStoredSettings()));
    component.attach(queue);
}

void Program::FormCreate(std::string_view aNumber) {
    KELTHAR_CHECK_THREAD(thread_);
    try {
        kelthar::FormCreate(ctx, aNumber, portsSetUp_, startRefused_);
    } catch (const std::exception& failure) {
        report_(failure.what());
    }
}

void Program::checkAnnouncement() {
    KELTHAR_CHECK_THREAD(thread_);
    kelthar::checkAnnouncement(ctx);
}

void Program::recordCalls(RecordSink& sink, const std::string& name) {
    KELTHAR_CHECK_THREAD(thread_);
    records_ = std::make_unique<CallRecords>(ctx.ports, log, sink, name);
    router.addObserver([this](const telephony::Event& event) { records_->observe(event); });
}

void Program::traceCalls(R2TraceFiles& traces) {
    KELTHAR_CHECK_THREAD(thread_);
    traces_ = &traces;
    // A trace belongs to the call its record names, when calls are recorded (not only counted).
    traces.attach(log, [this](std::int16_t port) {
        return records_ && records_->writes() ? records_->callIdOf(port) : std::string();
    });
    router.addObserver([this](const telephony::Event& event) { traces_->observe(event); });
}

void Program::countCalls() {
    KELTHAR_CHECK_THREAD(thread_);
    if (records_) return;  // the records count them already
    records_ = std::make_unique<CallRecords>(ctx.ports, log);
    router.addObserver([this](const telephony::Event& event) { records_->observe(event); });
}

void Program::handOver() {
    thread_.detach();
    log.handOver();
    status.handOver();
    if (traces_) traces_->handOver();
}

void Program::FormClose() {
    KELTHAR_CHECK_THREAD(thread_);
    // Every way of ending (the window, a signal, the script, a lost display) comes here first: the service
    // manager hears it before the ports are released, and stops expecting the watchdog's pings.
    notifyServiceStopping();
    // Calls still up when the program closes end here: their records are written before the ports go.
    if (records_) records_->closeAll();
    kelthar::FormClose(ctx, portsSetUp_, startRefused_, report_);
    portsSetUp_ = 0;  // released: a second close has nothing of start-up's left to release
}

}  // namespace kelthar
