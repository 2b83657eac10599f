/*
 * Turns each message into one stamped, escaped line and hands it on in a fixed order: file, sink,
 * echo, skipping whichever is not set. Both GravaLog forms end in add, which builds the line once
 * for all outputs. The time text comes from a static cache without a lock, shared by add and
 * droppedEchoLine.
 */
#include "host/EventLog.h"

#include <ctime>

#include "host/LogFile.h"
#include "host/OutputWriter.h"
#include "telephony/TextCodec.h"

namespace kelthar {

std::string escapeLogText(std::string_view text) {
    return telephony::escapeText(text, telephony::EscapeStyle::LogLine);
}

// Only a number above 0 gets the port tag: number 5 at 10:20:30 gives "<10:20:30> - (Porta 5) - "
// and then the text, number 0 gives "<10:20:30> - ". The time is copied in unescaped.
std::string formatLogLine(std::string_view time, std::int32_t number, std::string_view text) {
    std::string line;
    line.reserve(time.size() + text.size() + 32);
    line += '<';
    line += time;
    if (number > 0) {
        line += "> - (Porta ";
        line += std::to_string(number);
        line += ") - ";
    } else {
        line += "> - ";
    }
    // Escaped straight into the line: a long text is copied once.
    telephony::appendEscapedText(line, text, telephony::EscapeStyle::LogLine);
    return line;
}

std::string droppedEchoLine(std::uint64_t dropped) {
    const std::string count = std::to_string(dropped);
    return formatLogLine(currentLogTime(), 0,
                         dropped == 1
                             ? "1 linha do log descartada: a saída padrão não estava sendo lida"
                             : count + " linhas do log descartadas: a saída padrão não estava sendo lida");
}

std::string_view currentLogTime() {
    return currentLogTime(std::time(nullptr));
}

// The view returned points into the static buffer, which a call for another second overwrites, so
// use or copy it before the next call.
std::string_view currentLogTime(std::time_t now) {
    static std::time_t cachedSecond = -1;
    static char cached[64];
    if (now != cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        // When strftime returns 0 the buffer's contents are undefined, hence the empty string.
        if (std::strftime(cached, sizeof cached, "%X", &local) == 0) cached[0] = '\0';
        cachedSecond = now;
    }
    return cached;
}

std::string journalPrefix(telephony::LineOrigin origin) {
    return "<" + std::to_string(telephony::priorityOf(origin)) + ">";
}

void EventLog::GravaLog(std::int32_t number, std::string_view text) {
    GravaLog(number, text, telephony::LineOrigin::Step);
}

void EventLog::GravaLog(std::int32_t number, std::string_view text, telephony::LineOrigin origin) {
    KELTHAR_CHECK_THREAD(thread_);
    if (file_) {
        // Notices go straight to add, since GravaLog would ask the file for notices again.
        for (const std::string& notice : file_->takeNotices()) add(0, notice, telephony::LineOrigin::Trouble);
    }
    add(number, text, origin);
}

// The file is handed the line first: standard output's writer waits for every line the file was handed, so
// no line reaches standard output before the file.
void EventLog::add(std::int32_t number, std::string_view text, telephony::LineOrigin origin) {
    const std::time_t now = std::time(nullptr);  // one second for both stamps
    const std::string line = formatLogLine(currentLogTime(now), number, text);
    if (file_) file_->append(currentLogDate(now), line);
    if (sink_) sink_->appendLine(line);
    if (echo_) echo_->writeLine(journal_ ? journalPrefix(origin) + line : line);
}

}  // namespace kelthar
