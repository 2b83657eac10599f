#pragma once
// Where the handlers write their lines: GravaLog stamps a line with the time of day and, for a port (number
// above 0), the port tag. The host owns the one instance and hands it to the handlers with their context.
// The relay's thread only.
//
// Each line also says where it comes from, so that the journal can be filtered by priority (an alarm or a
// failed operation apart from the steps of a call); the line's text is the same whatever its origin.
#include <array>
#include <cstdint>
#include <string_view>

namespace kelthar::telephony {

// Where a line comes from. Row i of kLineOrigins is origin i.
enum class LineOrigin : std::uint8_t {
    Step,          // a step of a call, of the start or of the close
    FailedResult,  // an operation's result that is not success
    AlarmOn,       // an E1 alarm raised
    AlarmOff,      // an E1 alarm cleared
    Trouble,       // input or a condition the program works around (an unknown event, a file that stalls)
    Recovered,     // something that had failed works again
    Failure,       // something the program cannot do (the library refused to start, no usable port, records)
};

struct LineOriginRow {
    LineOrigin origin;
    int priority;  // syslog's: 3 error, 4 warning, 5 notice, 6 info
};

inline constexpr std::array<LineOriginRow, 7> kLineOrigins{{
    {LineOrigin::Step, 6},
    {LineOrigin::FailedResult, 4},
    {LineOrigin::AlarmOn, 4},
    {LineOrigin::AlarmOff, 5},
    {LineOrigin::Trouble, 4},
    {LineOrigin::Recovered, 5},
    {LineOrigin::Failure, 3},
}};

namespace detail {
constexpr bool lineOriginsInOrder() {
    for (std::size_t i = 0; i < kLineOrigins.size(); ++i)
        if (static_cast<std::size_t>(kLineOrigins[i].origin) != i) return false;
    return true;
}
}  // namespace detail
static_assert(detail::lineOriginsInOrder(), "row i of the origin table is origin i");

constexpr int priorityOf(LineOrigin origin) {
    return kLineOrigins[static_cast<std::size_t>(origin)].priority;
}

// The origin of a line that reports an operation's result code.
constexpr LineOrigin resultOrigin(std::int16_t code) {
    return code == 0 ? LineOrigin::Step : LineOrigin::FailedResult;
}

class Log {
public:
    virtual ~Log() = default;
    // A step (LineOrigin::Step).
    virtual void GravaLog(std::int32_t number, std::string_view text) = 0;
    // A line of the given origin; a log that keeps no priorities takes it as any other line.
    virtual void GravaLog(std::int32_t number, std::string_view text, LineOrigin origin) {
        (void)origin;
        GravaLog(number, text);
    }
};

}  // namespace kelthar::telephony
