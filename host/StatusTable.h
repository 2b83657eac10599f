#pragma once
// The port status as text: the cells of each port's row (the "Portas" window shows them in a table view) and
// the whole fixed-width table `kelthar --status` prints, one row per port and one line per span's alarms.
// Pure functions of a status snapshot, for any thread; or of the live status, on its own thread.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/PortStatus.h"
#include "telephony/Values.h"

namespace kelthar {

struct StatusColumn {
    std::string_view header;
    std::size_t width;  // in characters, in the text table; longer cells are cut with "…"
    bool right;         // aligned to the right (numbers)
};

inline constexpr std::array<StatusColumn, 11> kStatusColumns{{
    {"Porta", 5, true},
    {"Estado", 16, false},
    {"Thread E1", 9, false},
    {"Passagem", 8, false},
    {"Toques", 6, true},
    {"ABCD rec.", 16, false},
    {"ABCD env.", 16, false},
    {"Número A", 20, false},
    {"Número B", 20, false},
    {"Ponte", 5, true},
    {"Duração", 8, true},
}};

namespace detail {
constexpr bool headersFitTheirColumns() {
    for (const auto& column : kStatusColumns) {
        std::size_t chars = 0;
        for (const char c : column.header) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        if (chars > column.width) return false;
    }
    return true;
}
constexpr bool statesFitTheirColumn() {
    for (const auto& row : kPortStates) {
        std::size_t chars = 0;
        for (const char c : row.text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        if (chars > kStatusColumns[1].width) return false;
    }
    return true;
}
constexpr bool signalNamesFitTheirColumns() {
    for (const auto& row : telephony::kLineSignalNames) {
        std::size_t chars = 5;  // the bits and a blank
        for (const char c : row.text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        if (chars > kStatusColumns[5].width || chars > kStatusColumns[6].width) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::signalNamesFitTheirColumns(), "every named line signal fits the ABCD columns");
static_assert(detail::headersFitTheirColumns(), "every header fits its column");
static_assert(detail::statesFitTheirColumn(), "every state's text fits the state column");

using StatusCells = std::array<std::string, kStatusColumns.size()>;

// One port's cells, whole (texts escaped as in the log, so that each stays on one line). The call's duration
// is counted up to `now`.
StatusCells statusCells(std::int32_t port, const PortView& view,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// A duration as "m:ss", or "h:mm:ss" from an hour on.
std::string durationText(std::chrono::seconds duration);
// A line signal as its four ABCD bits ("1001"); a value outside 0-15 as its number; "-" for none.
std::string abcdText(const std::optional<std::int32_t>& bits);
// The same with the signal's name when it has one ("1001 livre"), as the cells show it.
std::string abcdCell(const std::optional<std::int32_t>& bits);
// The alarms a span has on, by their names in the alarm table ("Perda de sinal, Alarme remoto"), or
// "nenhum".
std::string spanAlarmsText(const StatusSnapshot& status, int span);
// "Span 1 (portas 1-30), alarmes: nenhum".
std::string spanLine(const StatusSnapshot& status, int span);
// The header, the 60 port rows, the span lines and, for each port whose last call the card's R2 stack dropped,
// a line with the reason; each ends in '\n'.
std::string statusTable(const StatusSnapshot& status);

// The same, read from the live status on the thread that owns it.
inline std::string spanAlarmsText(const PortStatus& status, int span) {
    return spanAlarmsText(status.snapshot(), span);
}
inline std::string spanLine(const PortStatus& status, int span) {
    return spanLine(status.snapshot(), span);
}
inline std::string statusTable(const PortStatus& status) {
    return statusTable(status.snapshot());
}

}  // namespace kelthar
