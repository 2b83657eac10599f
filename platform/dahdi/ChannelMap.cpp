/*
 * Looks a port up in the card's port map and numbers its channel: with bases {1, 32}, port 46 is
 * timeslot 17, channel 48.
 */
#include "platform/dahdi/ChannelMap.h"

namespace kelthar::dahdi {

std::optional<SpanTimeslot> timeslotOf(int port) {
    if (!card::validPort(port)) return std::nullopt;
    return SpanTimeslot{card::spanOf(port), card::timeslotOf(port)};
}

std::optional<int> channelOf(int port, const std::array<int, 2>& baseChannels) {
    const auto at = timeslotOf(port);
    if (!at) return std::nullopt;
    return baseChannels[static_cast<std::size_t>(at->span - 1)] + at->timeslot - 1;
}

}  // namespace kelthar::dahdi
