#pragma once
// Where the card's ports sit: two E1 spans of 30 ports (card 1, ports 1-30, faces the public network; card 2,
// ports 31-60, faces the PABX), each port's timeslot on its span, and its channel on the card's channel
// device. A span's timeslots are 1-31; timeslot 16 carries the line signals of all the others and is no
// port, so the span's q-th port is on timeslot q up to 15 and q + 1 from there on.
namespace kelthar::card {

inline constexpr int kPorts = 60;
inline constexpr int kPortsPerSpan = 30;
inline constexpr int kSpans = 2;
inline constexpr int kSignallingTimeslot = 16;

constexpr bool validPort(int port) {
    return port >= 1 && port <= kPorts;
}
constexpr int spanOf(int port) {
    return port <= kPortsPerSpan ? 1 : 2;
}
constexpr int timeslotOf(int port) {
    const int q = port - kPortsPerSpan * (spanOf(port) - 1);
    return q < kSignallingTimeslot ? q : q + 1;
}
// Port p is channel p of the card's in-memory channel device, whatever line carries it.
constexpr int channelOf(int port) {
    return port;
}
static_assert(spanOf(kPortsPerSpan) == 1 && spanOf(kPortsPerSpan + 1) == 2 && spanOf(kPorts) == kSpans);
static_assert(timeslotOf(15) == 15 && timeslotOf(16) == 17 && timeslotOf(kPortsPerSpan) == 31 &&
              timeslotOf(kPortsPerSpan + 1) == 1 && timeslotOf(kPorts) == 31);

}  // namespace kelthar::card
