#pragma once
// A fixed 256-character (byte) text buffer that the component writes into: the shared result-text buffer
// and the version buffer. The text is what stands before the first NUL, or all 256 bytes when there is
// none; a text cut at 256 bytes never ends in the middle of a UTF-8 character.
#include <array>
#include <cstddef>
#include <string_view>

namespace kelthar::telephony {

class TextBuffer {
public:
    static constexpr std::size_t kCapacity = 256;

    // Writes a text as the component does: at most 256 bytes, NUL-terminated when it fits.
    void assign(std::string_view text);
    void clear() { bytes_.fill('\0'); }

    std::string_view text() const;

    // Raw access for a component that fills the buffer itself.
    std::array<char, kCapacity>& raw() { return bytes_; }

private:
    std::array<char, kCapacity> bytes_{};
};

}  // namespace kelthar::telephony
