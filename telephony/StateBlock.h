#pragma once
// The component's stored settings as the window keeps them: a 99-byte block, a 16-byte header followed by the
// two paths, each a length byte and 8-bit characters.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kelthar::telephony {

inline constexpr std::size_t kStateBlockSize = 99;

struct StoredSettings {
    bool DriverEnabled = true;  // id 155
    std::string StockSigPath;   // id 8
    std::string ConfigPath;     // id 7
};

// Throws std::runtime_error, with a message that says what is wrong, for a block that cannot be read.
StoredSettings parseStateBlock(std::span<const std::uint8_t> block);
// Throws std::length_error when the paths do not fit in the block.
std::array<std::uint8_t, kStateBlockSize> makeStateBlock(const StoredSettings& settings);

// The settings the window is stored with.
StoredSettings defaultStoredSettings();

}  // namespace kelthar::telephony
