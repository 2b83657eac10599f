#pragma once
// Reads a fuzzer's input as a stream of little-endian fields. Reading past the end gives zeros and short byte
// runs, so every input, however it is cut, is a complete run.
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kelthar::fuzz {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const unsigned lo = u8();
        return static_cast<std::uint16_t>(lo | (unsigned{u8()} << 8));
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() {
        const std::uint32_t lo = u16();
        return static_cast<std::int32_t>(lo | (std::uint32_t{u16()} << 16));
    }
    // Up to n bytes: fewer when the input ends first.
    std::string_view bytes(std::size_t n) {
        n = std::min(n, size_ - at_);
        const std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace kelthar::fuzz
