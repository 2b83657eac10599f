#pragma once
// The event log routine. Every line of the program goes through GravaLog, which stamps it with the time of
// day and, for a port, the port tag, and appends it to the sink (the feed the log view reads). Free of Qt so
// that every handler can log and be tested without a display. Owned by the Program; its thread only (the
// relay's), checked.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "telephony/Log.h"
#include "telephony/ThreadChecker.h"

namespace kelthar {

class LogFile;
class OutputWriter;

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void appendLine(std::string_view line) = 0;
    virtual void clearLines() = 0;
};

class EventLog : public telephony::Log {
public:
    // Where the lines go (the feed the window or the headless host watches); nullptr drops them (before it is
    // set, after it is gone).
    void setSink(LogSink* sink) { sink_ = sink; }
    LogSink* sink() const { return sink_; }
    // With --log-stdout every line is also handed to this writer as it is added; the writer's own thread
    // writes it, so a reader that does not keep up never holds up the caller. nullptr: no echo. When the
    // writer leads to the journal (`journal`), each line begins with its priority, "<4>" say, which the
    // journal takes off and keeps as the line's priority.
    void setEcho(OutputWriter* writer, bool journal = false) {
        echo_ = writer;
        journal_ = journal;
    }

    // With --log-file every line also goes to this file, first, with the date in front; the file's own
    // thread writes it. What the file has to say about itself (it stopped or went back to being written)
    // is logged before the next line. nullptr: no file.
    void setFile(LogFile* file) { file_ = file; }

    void GravaLog(std::int32_t number, std::string_view text) override;
    void GravaLog(std::int32_t number, std::string_view text, telephony::LineOrigin origin) override;
    // Another thread owns the log from now on (see Program::handOver).
    void handOver() { thread_.detach(); }

private:
    void add(std::int32_t number, std::string_view text, telephony::LineOrigin origin);

    telephony::ThreadChecker thread_;

    LogSink* sink_ = nullptr;
    LogFile* file_ = nullptr;
    OutputWriter* echo_ = nullptr;
    bool journal_ = false;
};

// "<N>", the prefix that gives a line on a journal stream the priority of `origin`.
std::string journalPrefix(telephony::LineOrigin origin);

// Pieces of GravaLog, for tests and benchmarks.
std::string formatLogLine(std::string_view time, std::int32_t number, std::string_view text);
// The locale's long time format (LC_TIME's %X) of the current local time, computed once per second.
std::string_view currentLogTime();
std::string_view currentLogTime(std::time_t now);
// The log line that stands, on the echo, for `dropped` lines its reader did not take in time.
std::string droppedEchoLine(std::uint64_t dropped);
// Control characters, characters that would break the line and bytes that are not UTF-8, written as
// \n, \r, \t, \xHH or \uHHHH so that each call stays exactly one line.
std::string escapeLogText(std::string_view text);

}  // namespace kelthar
