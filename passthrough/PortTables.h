#pragma once
// Port numbering, pairing and the per-port tables shared by the call handlers. Ports 1-30 face the public
// network, 31-60 the private exchange; port p pairs with p+30 (or p-30). Element 0 of each table is unused so
// that a port indexes its own element. Owned by the program entry, touched on the relay's thread only.
#include <array>
#include <cstdint>
#include <string>

namespace kelthar::passthrough {

inline constexpr std::int32_t kPorts = 60;
inline constexpr std::int32_t kSideSize = 30;

constexpr bool isPort(std::int32_t port) {
    return port >= 1 && port <= kPorts;
}
constexpr bool isPabxSide(std::int32_t port) {
    return port > kSideSize;
}
constexpr std::int32_t pairOf(std::int32_t port) {
    return isPabxSide(port) ? port - kSideSize : port + kSideSize;
}

struct PortTables {
    std::array<std::int32_t, kPorts + 1> nFlagSaida{};    // 1 while the port passes R2 through
    std::array<std::int32_t, kPorts + 1> nContaToques{};  // rings of the port's outgoing call
    std::array<std::string, kPorts + 1> sNumeroA;         // A-number last received on the port (UTF-8)
    std::array<std::string, kPorts + 1> sNumeroB;         // B-number last received on the port (UTF-8)
};

}  // namespace kelthar::passthrough
