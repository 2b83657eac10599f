#pragma once
// What only an operator can act on, said by the card's own threads (the DAHDI line's: a channel lost or
// reopened, buffer overruns, real-time priority refused), on standard error as "kelthar: TEXT"; on the
// journal's stream each line carries an error's priority, as every other line of standard error does.
//
// The DAHDI line's I/O thread carries every channel in real time and must never wait on a reader: the lines
// are handed to a writer thread of their own (OutputWriter), which never holds the caller up, not even for
// room. Lines that find no room (no one reads standard error, the journal stalls) are dropped and counted;
// once there is room again, one line says how many.
//
// Threads: say() on any thread; close() on the owner's, once nothing says anything any more.
#include <string>
#include <string_view>

#include "host/OutputWriter.h"

namespace kelthar {

class OperatorLines {
public:
    // Over descriptor `fd` (standard error); `limits` as OutputWriter's, save that nothing ever waits for room.
    explicit OperatorLines(int fd, OutputWriter::Limits limits = {});

    void say(std::string_view line);
    // Writes what is queued, within the writer's bounds. False when it gave up with lines unwritten.
    bool close() { return writer_.close(); }
    std::uint64_t dropped() const { return writer_.dropped(); }

private:
    std::string prefix_;  // the journal's priority and "kelthar: "
    OutputWriter writer_;
};

}  // namespace kelthar
