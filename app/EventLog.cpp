/*
 * Stamps each message with the local time and its port, then hands the line to a sink and an echo
 * stream, either of which may be null. Neither target is owned here, and nothing takes a lock, so
 * calls must not overlap.
 */
#include "app/EventLog.h"

#include <ctime>

#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

LogSink* g_sink = nullptr;
std::FILE* g_echo = nullptr;

}  // namespace

void setLogSink(LogSink* sink) {
    g_sink = sink;
}
LogSink* logSink() {
    return g_sink;
}
void setLogEcho(std::FILE* stream) {
    g_echo = stream;
}

std::string escapeLogText(std::string_view text) {
    return telephony::escapeText(text, telephony::EscapeStyle::LogLine);
}

std::string formatLogLine(std::string_view time, std::int32_t number, std::string_view text) {
    const std::string safe = escapeLogText(text);
    std::string line;
    line.reserve(time.size() + safe.size() + 24);
    line += '<';
    line += time;
    // Zero or less means no port; 7 gives `<TIME> - (Porta 7) - TEXT`.
    if (number > 0) {
        line += "> - (Porta ";
        line += std::to_string(number);
        line += ") - ";
    } else {
        line += "> - ";
    }
    line += safe;
    return line;
}

// The view points into a static buffer that a call in a later second overwrites, so use it before
// calling again.
std::string_view currentLogTime() {
    static std::time_t cachedSecond = -1;
    static char cached[64];
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        if (std::strftime(cached, sizeof cached, "%X", &local) == 0) cached[0] = '\0';
        cachedSecond = now;
    }
    return cached;
}

void GravaLog(std::int32_t number, std::string_view text) {
    const std::string line = formatLogLine(currentLogTime(), number, text);
    if (g_sink) g_sink->appendLine(line);
    if (g_echo) {
        std::fwrite(line.data(), 1, line.size(), g_echo);
        std::fputc('\n', g_echo);
        std::fflush(g_echo);
    }
}

}  // namespace kelthar
