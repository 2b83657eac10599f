/*
 * Converts the stored settings to and from their fixed-size block. Both directions walk the two
 * paths in the same order, StockSigPath then ConfigPath, since nothing in the block labels them.
 * Parsing stops at the first fault by throwing, so a caller never receives half-filled settings.
 */
#include "telephony/StateBlock.h"

#include <stdexcept>
#include <string_view>

namespace kelthar::telephony {

namespace {

// Header: magic, format version, block size, DriverEnabled (16-bit boolean), then reserved zeros.
constexpr std::array<std::uint8_t, 4> kMagic{'T', 'O', 'L', 'B'};
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kDriverEnabledAt = 8;

[[noreturn]] void bad(const std::string& what) {
    throw std::runtime_error("Bloco de estado do componente inválido: " + what);
}

}  // namespace

StoredSettings parseStateBlock(std::span<const std::uint8_t> block) {
    // Must stay first: the fixed offsets read below rely on the full size.
    if (block.size() != kStateBlockSize)
        bad("tamanho " + std::to_string(block.size()) + " em vez de " + std::to_string(kStateBlockSize));
    if (!std::equal(kMagic.begin(), kMagic.end(), block.begin())) bad("assinatura desconhecida");
    if (block[4] != kFormat) bad("formato " + std::to_string(block[4]) + " desconhecido");
    // Low byte first. FF FF gives -1, true, and 00 00 gives false; FF 00 gives 255 and is refused.
    const auto flag = static_cast<std::int16_t>(block[kDriverEnabledAt] | (block[kDriverEnabledAt + 1] << 8));
    if (flag != 0 && flag != -1) bad("DriverEnabled não é um booleano");

    StoredSettings settings;
    settings.DriverEnabled = flag != 0;
    std::size_t at = kHeaderSize;
    for (std::string* path : {&settings.StockSigPath, &settings.ConfigPath}) {
        if (at >= block.size()) bad("caminho além do fim do bloco");
        const std::size_t len = block[at++];
        // Compares with the bytes left instead of adding to at; at is at most block.size() here,
        // so the subtraction cannot wrap.
        if (len > block.size() - at) bad("caminho além do fim do bloco");
        path->assign(reinterpret_cast<const char*>(block.data() + at), len);
        at += len;
    }
    return settings;
}

std::array<std::uint8_t, kStateBlockSize> makeStateBlock(const StoredSettings& settings) {
    std::array<std::uint8_t, kStateBlockSize> block{};
    std::copy(kMagic.begin(), kMagic.end(), block.begin());
    block[4] = kFormat;
    block[6] = static_cast<std::uint8_t>(kStateBlockSize);
    block[kDriverEnabledAt] = block[kDriverEnabledAt + 1] = settings.DriverEnabled ? 0xFF : 0x00;
    std::size_t at = kHeaderSize;
    for (const std::string* path : {&settings.StockSigPath, &settings.ConfigPath}) {
        // The extra 1 is the length byte. The limit of 255 keeps the cast below from truncating
        // the length.
        if (path->size() > 255 || path->size() + 1 > block.size() - at)
            throw std::length_error("os caminhos não cabem no bloco de estado");
        block[at++] = static_cast<std::uint8_t>(path->size());
        std::copy(path->begin(), path->end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        at += path->size();
    }
    return block;
}

// These paths fill the block exactly: 16 header bytes, 1 + 46 and 1 + 35 make 99. One more
// character in either makes makeStateBlock throw.
StoredSettings defaultStoredSettings() {
    return {true, "C:\\Arquivos de programas\\OmbrelLib4\\StockSigs\\",
            "C:\\Arquivos de programas\\OmbrelLib4"};
}

}  // namespace kelthar::telephony
