#pragma once
// The card's line on real E1 spans through DAHDI: the control descriptor and one channel descriptor per port,
// set up as the card needs them (20 ms blocks, eight buffers sent at once, A-law, no echo canceller, CAS
// checked), line signals through SETTXBITS and native bridges through DIGITALMON links.
//
// It owns those descriptors and what it learnt opening them (each span's first channel, why a port could not
// be opened); what only an operator can act on (a channel whose idle bits are not 1101) goes to its log. It
// makes every system call through DahdiSys, never libc. Not thread-safe: the thread that starts and stops the
// line, and between those the I/O thread alone (the card calls CardLine from inside its operations and its
// turns, all of which run there).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/card/CardLine.h"
#include "platform/card/PortMap.h"
#include "platform/card/ResultCodes.h"
#include "platform/dahdi/DahdiSys.h"
#include "telephony/Values.h"

namespace kelthar::dahdi {

// The card's block: 20 ms of A-law.
inline constexpr int kBlockBytes = 160;
// Kernel buffers per direction: 160 ms of received audio for a late I/O thread to find, and room for the
// transmit side to run ahead.
inline constexpr int kKernelBuffers = 8;
// How far the transmit side runs ahead of the receive clock: a turn may be this late (80 ms) before the kernel
// runs out of what the card made and sends a gap, which would cut an MF tone in two.
inline constexpr int kTransmitAheadBlocks = 4;

class DahdiLine final : public card::CardLine {
public:
    using Log = std::function<void(const std::string&)>;

    // `spans`: the DAHDI span numbers of the card's first and second span. `log` (may be empty) receives
    // what only an operator can act on, from whichever thread opens a channel.
    DahdiLine(DahdiSys& sys, std::array<int, card::kSpans> spans, Log log = {});
    ~DahdiLine() override;
    DahdiLine(const DahdiLine&) = delete;
    DahdiLine& operator=(const DahdiLine&) = delete;

    // Opens the control node and every port's channel. Fails only when DAHDI itself cannot be reached
    // (DriverNotLoaded, DriverNoPermission), with nothing left open; a port whose channel cannot be used is
    // remembered (portResult) and the other ports carry on.
    card::Result start();
    // Closes every descriptor (DAHDI then sends each channel's idle bits).
    void stop();

    // Ok for an open port; otherwise why its channel could not be used (a code with a text naming dahdi_cfg).
    card::Result portResult(int port) const;
    // The port's descriptor, -1 while it is closed.
    int descriptor(int port) const;
    int dahdiSpan(int span) const { return spans_.at(static_cast<std::size_t>(span - 1)); }
    int controlDescriptor() const { return control_; }

    // A descriptor that failed (the channel is gone): closed, its native bridge forgotten. reopen() tries
    // again and answers whether the port is open.
    void closePort(int port);
    bool reopen(int port);

    // The span's DAHDI alarm bits (SPANSTAT), nothing when the span cannot be read.
    std::optional<std::uint32_t> spanAlarms(int span);

    // --- CardLine -------------------------------------------------------------------------------------
    void transmitBits(int port, int abcd) override;
    bool crossConnect(int a, int b) override;
    void clearConnect(int port) override;

private:
    struct Port {
        int fd = -1;
        int channo = 0;
        card::Result result = card::Result::ChannelUnavailable;
        int partner = 0;                  // the port it is natively bridged with, 0 for none
        int txBits = telephony::R2_IDLE;  // what the card sends; again after a reopen
    };

    std::optional<int> baseChannel(int dahdiSpan);
    card::Result open(int port);
    bool link(int fd, int partnerChannel);
    Port& at(int port) { return ports_.at(static_cast<std::size_t>(port - 1)); }
    const Port& at(int port) const { return ports_.at(static_cast<std::size_t>(port - 1)); }

    DahdiSys& sys_;
    std::array<int, card::kSpans> spans_;
    Log log_;
    int control_ = -1;
    std::array<Port, card::kPorts> ports_{};
};

}  // namespace kelthar::dahdi
