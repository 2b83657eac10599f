#include "platform/dahdi/ChannelMap.h"

namespace kelthar::dahdi {

std::optional<SpanTimeslot> timeslotOf(int port) {
    if (port < 1 || port > 2 * kPortsPerSpan) return std::nullopt;
    const int span = port <= kPortsPerSpan ? 1 : 2;
    const int q = port - kPortsPerSpan * (span - 1);
    return SpanTimeslot{span, q < kSignallingTimeslot ? q : q + 1};
}

std::optional<int> channelOf(int port, const std::array<int, 2>& baseChannels) {
    const auto at = timeslotOf(port);
    if (!at) return std::nullopt;
    return baseChannels[static_cast<std::size_t>(at->span - 1)] + at->timeslot - 1;
}

}  // namespace kelthar::dahdi
