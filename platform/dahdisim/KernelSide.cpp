/*
 * Carries each tick of the simulated world into the fake kernel and back: received bits, audio and
 * alarms are set on channels and spans, and what the card transmitted is read from them. The bits
 * last given to each port are remembered, so that the card's published view counts as at rest only
 * once it has caught up with them. Ports and spans count from 1, the arrays from 0.
 */
#include "platform/dahdisim/KernelSide.h"

#include <algorithm>

#include "platform/dahdi/ChannelMap.h"
#include "platform/dahdi/SpanAlarms.h"
#include "telephony/Values.h"

namespace kelthar::dahdisim {

namespace {

constexpr int kSlips = 1;

}  // namespace

KernelSide::KernelSide(dahdi::FakeDahdi& kernel, dahdi::DahdiComponent& card) : kernel_(kernel), card_(card) {
    card_.watch();
    // Before the first tick the far ends already rest on idle, as a real line's far end does.
    given_.fill(telephony::R2_IDLE);
    for (int port = 1; port <= card::kPorts; ++port) kernel_.setRxBits(channel(port), telephony::R2_IDLE);
}

int KernelSide::channel(int port) const {
    // The port must be one that has a channel, as the result is dereferenced without a test.
    return *dahdi::channelOf(port, kBaseChannels);
}

sim::Block KernelSide::sent(int port) {
    sim::Block block = sim::idleBlock();
    const std::vector<std::uint8_t> bytes = kernel_.transmit(channel(port), block.size());
    // If the kernel hands out fewer bytes than a block, the rest stays idle.
    std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
    return block;
}

int KernelSide::txBits(int port) {
    return kernel_.txBits(channel(port));
}

void KernelSide::receive(int port, std::optional<int> bits, const sim::Block& block) {
    const int channo = channel(port);
    // Without new bits the earlier ones stand, and the audio is still delivered.
    if (bits) {
        given_.at(static_cast<std::size_t>(port - 1)) = *bits;
        kernel_.setRxBits(channo, *bits);
    }
    kernel_.receive(channo, block);
}

void KernelSide::spanAlarm(int span, int code, bool on) {
    const auto at = static_cast<std::size_t>(span - 1);
    if (code == kSlips) {
        // A slip is an occurrence: each ON adds one to the span's running total, and an OFF
        // changes nothing.
        if (on) kernel_.setSpanSlips(kSpans.at(at), ++slips_.at(at));
        return;
    }
    int& codes = codes_.at(at);
    // With 16 held, 2 going on gives 18, and 16 going off then leaves 2; the kernel is given the
    // full set each time, not the change.
    codes = on ? (codes | code) : (codes & ~code);
    kernel_.setSpanAlarms(kSpans.at(at), dahdi::dahdiAlarmsOf(codes & dahdi::kDahdiAlarmCodes));
}

bool KernelSide::bitsTaken(const sim::PortView& view, int port) const {
    return view.lineRxBits == given_.at(static_cast<std::size_t>(port - 1));
}

bool KernelSide::quiet(int port) {
    // Both tests use one copy of the view. A view from before the last bit change could look
    // quiet, hence the check on the bits.
    const sim::PortView seen = view(port);
    return bitsTaken(seen, port) && seen.quiet;
}

bool KernelSide::settled(int port) {
    const sim::PortView seen = view(port);
    return bitsTaken(seen, port) && seen.settled;
}

}  // namespace kelthar::dahdisim
