#include "app/EventLog.h"

#include <ctime>

#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

LogSink* g_sink = nullptr;
std::FILE* g_echo = nullptr;

bool needsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c >= 0x80;
}

// A decoded character that must not reach the view as itself: C1 controls and the Unicode line separators.
bool breaksLine(std::string_view seq) {
    if (seq.size() == 2)
        return static_cast<unsigned char>(seq[0]) == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0;
    return seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9";
}

void appendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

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
    std::size_t i = 0;
    while (i < text.size() && !needsEscape(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return std::string(text);  // the common case: plain ASCII

    std::string out(text.substr(0, i));
    out.reserve(text.size() + 8);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = telephony::utf8SequenceLength(text.substr(i));
            if (len == 0) {
                out += "\\x";
                appendHex(out, c, 2);
                ++i;
            } else if (breaksLine(text.substr(i, len))) {
                const unsigned cp =
                    len == 2 ? (((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu))
                             : (0x2028u + (static_cast<unsigned char>(text[i + 2]) - 0xA8u));
                out += "\\u";
                appendHex(out, cp, 4);
                i += len;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    appendHex(out, c, 2);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out;
}

std::string formatLogLine(std::string_view time, std::int32_t number, std::string_view text) {
    const std::string safe = escapeLogText(text);
    std::string line;
    line.reserve(time.size() + safe.size() + 24);
    line += '<';
    line += time;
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
