#pragma once
// The values that cross the component boundary: arguments and answers of operations, parameters of events.
#include <cstdint>
#include <string>
#include <variant>

namespace kelthar::telephony {

class TextBuffer;

// The component's boolean: 16 bits, true is -1.
struct Bool16 {
    std::int16_t raw = 0;
    bool isTrue() const { return raw != 0; }
    static Bool16 of(bool b) { return Bool16{static_cast<std::int16_t>(b ? -1 : 0)}; }
    friend bool operator==(Bool16, Bool16) = default;
};

// A caller-owned 256-character buffer that the operation writes its text into (result and version texts).
using BufferRef = TextBuffer*;

using Value = std::variant<std::monostate, std::int16_t, std::int32_t, Bool16, std::u16string, BufferRef>;

}  // namespace kelthar::telephony
