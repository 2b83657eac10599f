#include "app/Session.h"

#include <unistd.h>

#include <iostream>

#include "app/ComponentTable.h"
#include "host/EventLog.h"
#include "host/Health.h"
#include "host/ServiceManager.h"
#include "host/Settings.h"

namespace kelthar {

Session::Session(const CommandLine& line)
    : line_(line),
      journal_(isJournalStream(STDOUT_FILENO)),
      out_(STDOUT_FILENO, [journal = journal_](std::uint64_t dropped) {
          // Lines lost are worth a warning on the journal.
          return (journal ? journalPrefix(telephony::LineOrigin::Trouble) : std::string()) + droppedEchoLine(dropped);
      }) {}

Session::~Session() {
    detach();
    component_.reset();  // after the host, which the entry has let go by now
    out_.close();        // what is queued is written, unless the reader has stopped taking it
    operatorLines_.close();  // the same, once the component's threads have ended
    if (logFile_) logFile_->close();
    if (traces_) traces_->close();
    endServiceNotices();  // STOPPING=1 from the close steps, unless the service manager does not read
}

telephony::Component& Session::open() {
    if (!line_.value("log-file").empty()) {  // given, or set in the settings file
        LogFile::Limits limits;
        // Where the lines still go when the file cannot be written, for its notice.
        limits.elsewhere = line_.isSet("headless")     ? "na saída padrão"
                           : line_.isSet("log-stdout") ? "na janela e na saída padrão"
                                                       : "na janela";
        logFile_ = std::make_unique<LogFile>(line_.value("log-file"), limits);
        // Standard output waits for the file before each batch, so a line seen there is in the file too.
        out_.setBeforeWrite(logFile_->writtenGate());
    }
    if (!line_.value("cdr").empty()) recordFile_ = std::make_unique<CallRecordFile>(line_.value("cdr"));
    if (!line_.value("r2-trace").empty()) {
        R2TraceFiles::Limits limits;
        limits.maxFiles = positiveCount(line_.value("r2-trace-files"));
        limits.maxBytes = positiveCount(line_.value("r2-trace-mb")) << 20;
        traces_ = std::make_unique<R2TraceFiles>(line_.value("r2-trace"), limits);
    }
    if (const std::string metrics = line_.value("metrics"); !metrics.empty()) {
        // A scrape asks the relay's thread for a snapshot and never waits on it here: see MetricsServer.
        metricsServer_ = std::make_unique<MetricsServer>(
            parseMetricsAddress(metrics), [this, who = identity()](MetricsServer::Publish publish) {
                ProgramThread* program = program_.load();
                if (!program) return false;
                program->post([publish = std::move(publish), who](Program& p) {
                    publish(takeMetrics(p.status, p.callRecords(), who));
                });
                return true;
            });
    }
    component_ = makeComponent(
        line_.value("component"), [&](std::string_view option) { return line_.isSet(option); }, out_.stream(),
        [this](const std::string& text) { operatorLines_.say(text); }, line_.r2);
    return *component_;
}

void Session::attach(ProgramThread& program, bool echo) {
    program.call([&](Program& p) {
        if (echo) p.log.setEcho(&out_, journal_);
        p.log.setFile(logFile_.get());
        if (recordFile_) p.recordCalls(*recordFile_, recordFile_->path());  // on the relay's thread, its owner
        if (traces_) p.traceCalls(*traces_);
        if (metricsServer_) p.countCalls();
        p.ctx.releaseNetworkAfterPabxLeg =
            line_.isSet("release-network") || line_.value("release-network") == kFlagFromSettings;
    });
    // --status from another terminal is answered from here on, from the relay's thread.
    statusServer_ = std::make_unique<StatusServer>(
        [&program](std::function<void(const PortStatus&)> read) {
            program.post([read = std::move(read)](Program& p) { read(p.status); });
        },
        identity(), std::cerr, componentSpans(line_.value("component")));
    // The health is read on the relay's thread: at once there, waited for from here.
    heartbeat_.setSummary([&program] { return program.call([](Program& p) { return summarize(p.status); }); });
    // A ping is sent from the relay's thread: a handler that hangs there stops them.
    heartbeat_.pingThrough([&program](std::function<void()> work) {
        program.post([work = std::move(work)](Program&) { work(); });
    });
    program_ = &program;
}

ProgramIdentity Session::identity() const {
    return ProgramIdentity{::getpid(), line_.value("component"), KELTHAR_VERSION, started_};
}

bool Session::started() {
    return heartbeat_.started();
}

}  // namespace kelthar
