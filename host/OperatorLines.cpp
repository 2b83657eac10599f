#include "host/OperatorLines.h"

#include "host/EventLog.h"
#include "host/ServiceManager.h"

namespace kelthar {

namespace {

std::string prefixFor(int fd) {
    return (isJournalStream(fd) ? journalPrefix(telephony::LineOrigin::Failure) : std::string()) + "kelthar: ";
}

// The caller is never held for room: a line that does not fit is dropped at once.
OutputWriter::Limits neverWaiting(OutputWriter::Limits limits) {
    limits.waitForRoom = std::chrono::milliseconds(0);
    return limits;
}

}  // namespace

OperatorLines::OperatorLines(int fd, OutputWriter::Limits limits)
    : prefix_(prefixFor(fd)),
      writer_(
          fd,
          [prefix = prefix_](std::uint64_t dropped) {
              return prefix + (dropped == 1 ? std::string("1 aviso descartado")
                                            : std::to_string(dropped) + " avisos descartados") +
                     ": a saída de erro não estava sendo lida";
          },
          neverWaiting(limits)) {}

void OperatorLines::say(std::string_view line) {
    writer_.writeLine(prefix_ + std::string(line));
}

}  // namespace kelthar
