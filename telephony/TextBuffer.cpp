/*
 * Copies text into the fixed buffer and finds where it ends. Bytes after the NUL keep their old
 * content.
 */
#include "telephony/TextBuffer.h"

#include <algorithm>
#include <cstring>

#include "telephony/TextCodec.h"

namespace kelthar::telephony {

void TextBuffer::assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), kCapacity);
    std::memcpy(bytes_.data(), text.data(), n);
    if (n < kCapacity) bytes_[n] = '\0';
}

std::string_view TextBuffer::text() const {
    const auto* end = std::find(bytes_.begin(), bytes_.end(), '\0');
    std::string_view text(bytes_.data(), static_cast<std::size_t>(end - bytes_.begin()));
    // Only a full buffer can hold a character cut by the capacity.
    if (text.size() == kCapacity) text = trimPartialUtf8Tail(text);
    return text;
}

}  // namespace kelthar::telephony
