#pragma once
// Where the card's ports sit: two E1 spans of 30 ports (card 1, ports 1-30, faces the public network; card 2,
// ports 31-60, faces the PABX), and each port's channel on the card's channel device.
namespace kelthar::card {

inline constexpr int kPorts = 60;
inline constexpr int kPortsPerSpan = 30;
inline constexpr int kSpans = 2;

constexpr bool validPort(int port) {
    return port >= 1 && port <= kPorts;
}
constexpr int spanOf(int port) {
    return port <= kPortsPerSpan ? 1 : 2;
}
// Port p is channel p of the card's in-memory channel device, whatever line carries it.
constexpr int channelOf(int port) {
    return port;
}
static_assert(spanOf(kPortsPerSpan) == 1 && spanOf(kPortsPerSpan + 1) == 2 && spanOf(kPorts) == kSpans);

}  // namespace kelthar::card
