#pragma once
// Which DAHDI channel carries each port. Ports 1-30 are the first span's, 31-60 the second's. An E1 span's
// channels are its timeslots 1-31 in order, numbered on from the span's first channel (`basechan`, which
// DAHDI gives each span); timeslot 16 carries the R2 line signals of all the others and is no port. So port p
// is the span's q-th voice timeslot, q = p - 30·(span - 1): timeslot q up to 15, q + 1 from 16 on.
// Pure functions; any thread.
#include <array>
#include <optional>

#include "platform/card/PortMap.h"

namespace kelthar::dahdi {

using card::kPortsPerSpan;
using card::kSignallingTimeslot;

// The span (1 or 2) and the timeslot (1-31, never 16) of `port`; nothing for a port outside 1-60.
struct SpanTimeslot {
    int span = 0;
    int timeslot = 0;
    bool operator==(const SpanTimeslot&) const = default;
};
std::optional<SpanTimeslot> timeslotOf(int port);

// The DAHDI channel number of `port`, given the first channel of each of the two spans.
std::optional<int> channelOf(int port, const std::array<int, 2>& baseChannels);

}  // namespace kelthar::dahdi
