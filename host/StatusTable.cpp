/*
 * Lays the port status out as fixed-width text. statusTable turns each port into cells with
 * statusCells and hands them to appendRow, which pairs each cell with the column of the same index
 * and has appendCell pad or cut it; the span and R2 lines follow below the rows. Widths are
 * counted in characters and not in bytes, because the texts are UTF-8 and hold accented letters.
 */
#include "host/StatusTable.h"

#include <algorithm>

#include "host/EventLog.h"
#include "telephony/Alarms.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar {

namespace {

constexpr std::string_view kColumnGap = "  ";
constexpr std::string_view kCut = "…";

// Counts the bytes that do not continue a character (10xxxxxx in UTF-8): "não" is 4 bytes and 3
// characters.
std::size_t characters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The cell padded to its column's width, or cut to it with a mark at a character boundary.
void appendCell(std::string& line, std::string_view cell, const StatusColumn& column) {
    std::size_t chars = characters(cell);
    std::string text(cell);
    if (chars > column.width) {
        std::size_t bytes = 0;
        // Keeps one character fewer than the width, to leave room for the mark: a 25-character
        // number in a 20-wide column shows 19 and "…". Stepping at least one byte keeps the loop
        // moving should the sequence length come back as 0.
        for (std::size_t kept = 0; kept + 1 < column.width;) {
            bytes += std::max<std::size_t>(1, telephony::utf8SequenceLength(cell.substr(bytes)));
            ++kept;
        }
        text = std::string(cell.substr(0, bytes)).append(kCut);
        // The subtraction below is unsigned, so chars must not exceed the width.
        chars = column.width;
    }
    const std::string padding(column.width - chars, ' ');
    line += column.right ? padding + text : text + padding;
}

void appendRow(std::string& out, const StatusCells& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += kColumnGap;
        appendCell(line, cells[i], kStatusColumns[i]);
    }
    // Trailing blanks go; in a line of blanks alone find_last_not_of gives npos, and npos + 1 is
    // 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
}

std::string yesNo(bool value) {
    return value ? "sim" : "não";
}

}  // namespace

std::string abcdText(const std::optional<std::int32_t>& bits) {
    if (!bits) return "-";
    if (*bits < 0 || *bits > 15) return std::to_string(*bits);
    std::string text;
    for (int bit = 3; bit >= 0; --bit) text += (*bits >> bit) & 1 ? '1' : '0';
    return text;
}

std::string abcdCell(const std::optional<std::int32_t>& bits) {
    std::string text = abcdText(bits);
    if (bits) {
        const std::string_view name = telephony::lineSignalName(*bits);
        if (!name.empty()) text.append(" ").append(name);
    }
    return text;
}

std::string durationText(std::chrono::seconds duration) {
    // A negative duration counts as zero. 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5
    // seconds, so "1:02:05"; 65 give "1:05".
    const long long total = std::max<long long>(0, duration.count());
    const auto twoDigits = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const std::string tail = twoDigits(total % 60);
    return hours > 0 ? std::to_string(hours) + ":" + twoDigits(minutes) + ":" + tail
                     : std::to_string(minutes) + ":" + tail;
}

StatusCells statusCells(std::int32_t port, const PortView& view, std::chrono::steady_clock::time_point now) {
    // The order must be that of kStatusColumns, since only the index ties a cell to its header and
    // width.
    return {std::to_string(port),
            std::string(textOf(view.state)),
            yesNo(view.e1Thread),
            yesNo(view.passThrough),
            std::to_string(view.rings),
            abcdCell(view.abcdReceived),
            abcdCell(view.abcdSent),
            view.aNumber.empty() ? "-" : escapeLogText(view.aNumber),
            view.bNumber.empty() ? "-" : escapeLogText(view.bNumber),
            view.partner == 0 ? "-" : std::to_string(view.partner),
            view.callSince ? durationText(std::chrono::duration_cast<std::chrono::seconds>(now - *view.callSince))
                           : "-"};
}

std::string spanAlarmsText(const StatusSnapshot& status, int span) {
    std::string text;
    for (const auto& row : telephony::kAlarms) {
        if ((status.alarms(span) & row.code) == 0) continue;
        if (!text.empty()) text += ", ";
        text += telephony::alarmLabel(row);
    }
    return text.empty() ? "nenhum" : text;
}

std::string spanLine(const StatusSnapshot& status, int span) {
    const int first = (span - 1) * passthrough::kSideSize + 1;
    return "Span " + std::to_string(span) + " (portas " + std::to_string(first) + "-" +
           std::to_string(first + passthrough::kSideSize - 1) + "), alarmes: " + spanAlarmsText(status, span);
}

std::string statusTable(const StatusSnapshot& status) {
    std::string out;
    out.reserve(12'000);
    StatusCells headers;
    for (std::size_t i = 0; i < kStatusColumns.size(); ++i) headers[i] = kStatusColumns[i].header;
    appendRow(out, headers);
    // statusCells reads the clock anew for each row here, as its default time argument is
    // evaluated at every call.
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p) appendRow(out, statusCells(p, status.port(p)));
    for (int span = 1; span <= kSpans; ++span) out += spanLine(status, span) + '\n';
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p)
        if (const PortView view = status.port(p); !view.dropReason.empty())
            out += "Porta " + std::to_string(p) + ", última chamada derrubada pelo R2: " +
                   escapeLogText(view.dropReason) + '\n';
    // A loop of its own, so that all the category lines come after all the dropped-call lines.
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p)
        if (const PortView view = status.port(p); !view.category.empty())
            out += "Porta " + std::to_string(p) + ", categoria R2 da chamada: " + escapeLogText(view.category) + '\n';
    return out;
}

}  // namespace kelthar
