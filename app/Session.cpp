#include "app/Session.h"

#include <unistd.h>

#include <iostream>

#include "app/ComponentTable.h"
#include "host/EventLog.h"
#include "host/Health.h"
#include "host/ServiceManager.h"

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
    if (logFile_) logFile_->close();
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
    component_ = makeComponent(
        line_.value("component"), [&](std::string_view option) { return line_.isSet(option); }, out_.stream());
    return *component_;
}

void Session::attach(Program& program, bool echo) {
    if (echo) program.log.setEcho(&out_, journal_);
    program.log.setFile(logFile_.get());
    if (recordFile_) program.recordCalls(*recordFile_, recordFile_->path());
    program.ctx.releaseNetworkAfterPabxLeg =
        line_.isSet("release-network") || line_.value("release-network") == kFlagFromSettings;
    // --status from another terminal is answered from here on.
    statusServer_ = std::make_unique<StatusServer>(
        program.status, ProgramIdentity{0, line_.value("component"), KELTHAR_VERSION, started_}, std::cerr);
    heartbeat_.setSummary([&program] { return summarize(program.status); });
    program_ = &program;
}

bool Session::started() {
    if (program_) {
        const HealthSummary summary = summarize(program_->status);
        if (summary.health == Health::Down) program_->log.GravaLog(0, healthReason(summary), telephony::LineOrigin::Failure);
    }
    return heartbeat_.started();
}

}  // namespace kelthar
