#pragma once
// The simulated spans' end at a fake DAHDI kernel: what the far ends send becomes the channels' received bits
// and audio, what the card wrote to its channels goes to the far ends, and the wire's alarms become the
// spans' DAHDI alarm bits and slip count. The card itself runs behind the kernel on the I/O thread; this side
// only reads the copy of its ports that the I/O thread publishes, to tell whether a run has come to rest.
//
// Owns the last bits given to each channel and each span's alarm codes; uses the kernel and the component,
// which outlive it. Called on the thread that ticks the world.
#include <array>
#include <cstdint>

#include "platform/card/PortMap.h"
#include "platform/dahdi/DahdiComponent.h"
#include "platform/dahdi/FakeDahdi.h"
#include "platform/sim/NearEnd.h"

namespace kelthar::dahdisim {

// The spans the fake kernel has, numbered as a card with two E1 spans numbers them.
inline constexpr std::array<int, card::kSpans> kSpans{1, 2};
inline constexpr std::array<int, card::kSpans> kBaseChannels{1, 32};

class KernelSide final : public sim::NearEnd {
public:
    KernelSide(dahdi::FakeDahdi& kernel, dahdi::DahdiComponent& card);

    void process() override {}
    sim::Block sent(int port) override;
    int txBits(int port) override;
    void receive(int port, std::optional<int> bits, const sim::Block& block) override;
    // Codes 8 and 32 have no DAHDI bit: the kernel cannot show them, so the card never hears of them.
    void spanAlarm(int span, int code, bool on) override;
    bool quiet(int port) override;
    bool settled(int port) override;
    bool timersPending() override { return card_.view().timersPending; }
    sim::PortView view(int port) override { return card_.view().port(port); }

private:
    int channel(int port) const;
    // The card's port has taken in the bits last given to its channel.
    bool bitsTaken(const sim::PortView& view, int port) const;

    dahdi::FakeDahdi& kernel_;
    dahdi::DahdiComponent& card_;
    std::array<int, card::kPorts> given_{};
    std::array<int, card::kSpans> codes_{};
    std::array<long, card::kSpans> slips_{};
};

}  // namespace kelthar::dahdisim
