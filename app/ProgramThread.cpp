#include "app/ProgramThread.h"

#include "host/Health.h"

namespace kelthar {

ProgramThread::ProgramThread(telephony::Component& component, passthrough::PortTables& ports,
                             telephony::TextBuffer& szRetorno, std::string programFolder,
                             LogFeed::Options feed, std::FILE* trace, Hooks hooks)
    : hooks_(std::move(hooks)),
      trace_(trace),
      program_(
          component, ports, szRetorno, std::move(programFolder),
          [this](std::string_view message) { hooks_.failure(std::string(message)); }, [this] { relay_.wake(); }),
      feed_({feed.toView, feed.keep || component.asksForDump(), feed.bound}, [this] { hooks_.linesWaiting(); }),
      relay_(
          program_, [this](telephony::UserAction action) { handle(action); },
          [this](std::string_view message) { hooks_.failure(std::string(message)); }) {
    try {
        call([this](Program& program) {
            program.log.setSink(&feed_);  // GravaLog may be used from here on
            program.hostComponent();
        });
    } catch (...) {
        relay_.stop();  // before the members it uses go
        throw;
    }
}

ProgramThread::~ProgramThread() {
    relay_.stop();
    program_.log.setSink(nullptr);
}

void ProgramThread::create(const std::string& aNumber) {
    call([&](Program& program) {
        program.FormCreate(aNumber);  // a failure skips the rest of the set-up; the program still runs
        program.checkAnnouncement();
        // Said in the same turn as the start-up, before any event or a script's close can run.
        const HealthSummary summary = summarize(program.status);
        if (summary.health == Health::Down)
            program.log.GravaLog(0, healthReason(summary), telephony::LineOrigin::Failure);
    });
}

bool ProgramThread::close() {
    return call([this](Program&) {
        const bool now = !closed_;
        closeSteps();
        return now;
    });
}

void ProgramThread::snapshot(std::function<void(StatusSnapshot)> answer) {
    post([answer = std::move(answer)](Program& program) { answer(program.status.snapshot()); });
}

void ProgramThread::closeSteps() {
    if (closed_) return;
    closed_ = true;  // no item is delivered once the close steps have run
    relay_.stopDelivery();
    program_.FormClose();
}

void ProgramThread::handle(telephony::UserAction action) {
    switch (action) {
        case telephony::UserAction::ClickClearLog:
            feed_.clearLines();
            break;
        case telephony::UserAction::DumpLog:
            if (trace_) feed_.dump(trace_);
            break;
        case telephony::UserAction::CloseWindow:
            closeSteps();
            hooks_.closedByComponent();
            break;
    }
}

}  // namespace kelthar
