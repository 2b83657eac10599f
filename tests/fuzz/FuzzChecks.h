#pragma once
// Checks shared by the fuzz targets. A broken rule prints what broke and aborts, so that libFuzzer keeps the
// input and the corpus replay fails.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "passthrough/PortTables.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"
#include "telephony/Value.h"

namespace kelthar::fuzz {

[[noreturn]] inline void broken(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define FUZZ_REQUIRE(cond, ...)                            \
    do {                                                   \
        if (!(cond)) ::kelthar::fuzz::broken(__VA_ARGS__); \
    } while (false)

// Strict UTF-8 reading of one character: its code point and length, or length 0 when s does not start with a
// valid, shortest-form encoding of a scalar value. Written independently of the program's own codec, on raw
// bytes: it runs over every byte of every log line.
struct Decoded {
    char32_t cp = 0;
    std::size_t len = 0;
};
inline Decoded decodeUtf8(const unsigned char* s, std::size_t n) {
    if (n == 0) return {};
    const unsigned char c = s[0];
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c < 0x80) return {c, 1};
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (n < len) return {};
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

// A text that shows as exactly one line: valid UTF-8 with no C0 or C1 control, DEL or Unicode line or
// paragraph separator.
inline bool isOneLine(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (s[i] >= 0x20 && s[i] < 0x7F) {
            ++i;
            continue;
        }
        const Decoded d = decodeUtf8(s + i, n - i);
        if (d.len == 0) return false;
        if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp < 0xA0) || d.cp == 0x2028 || d.cp == 0x2029) return false;
        i += d.len;
    }
    return true;
}

// A log line taken apart: "<time> - (Porta N) - text" or "<time> - text".
struct LogLine {
    std::int32_t tag = 0;  // 0: untagged
    std::string text;
};

inline LogLine splitLogLine(std::string_view line) {
    FUZZ_REQUIRE(isOneLine(line), "log line is not exactly one line of UTF-8: [%.*s]",
                 static_cast<int>(line.size()), line.data());
    const std::size_t stamp = line.find("> - ");
    FUZZ_REQUIRE(!line.empty() && line[0] == '<' && stamp != std::string_view::npos,
                 "log line without its time stamp: [%.*s]", static_cast<int>(line.size()), line.data());
    std::string_view rest = line.substr(stamp + 4);
    LogLine out;
    constexpr std::string_view kTag = "(Porta ";
    if (rest.substr(0, kTag.size()) == kTag) {
        const std::size_t close = rest.find(") - ");
        FUZZ_REQUIRE(close != std::string_view::npos, "port tag not closed: [%.*s]",
                     static_cast<int>(line.size()), line.data());
        const std::string_view digits = rest.substr(kTag.size(), close - kTag.size());
        FUZZ_REQUIRE(!digits.empty() && digits.size() <= 10 && digits[0] != '0', "port tag [%.*s]",
                     static_cast<int>(digits.size()), digits.data());
        std::int64_t tag = 0;
        for (const char c : digits) {
            FUZZ_REQUIRE(c >= '0' && c <= '9', "port tag [%.*s]", static_cast<int>(digits.size()),
                         digits.data());
            tag = tag * 10 + (c - '0');
        }
        FUZZ_REQUIRE(tag <= INT32_MAX, "port tag %lld", static_cast<long long>(tag));
        out.tag = static_cast<std::int32_t>(tag);
        rest = rest.substr(close + 4);
    }
    out.text = std::string(rest);
    return out;
}

inline bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}
inline bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The program calls every operation with the argument kinds of its row in the operations table, and every
// buffer it hands over is a real one.
inline void requireCallShape(const telephony::OpInfo& op, std::span<const telephony::Value> args) {
    FUZZ_REQUIRE(args.size() == op.argc, "%s called with %zu arguments", std::string(op.name).c_str(),
                 args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool ok = false;
        switch (op.args[i]) {
            case telephony::Arg::I16:
                ok = std::holds_alternative<std::int16_t>(args[i]);
                break;
            case telephony::Arg::I32:
                ok = std::holds_alternative<std::int32_t>(args[i]);
                break;
            case telephony::Arg::Bool:
                ok = std::holds_alternative<telephony::Bool16>(args[i]);
                break;
            case telephony::Arg::Text:
                ok = std::holds_alternative<std::u16string>(args[i]);
                break;
            case telephony::Arg::Buffer: {
                const auto* buffer = std::get_if<telephony::BufferRef>(&args[i]);
                ok = buffer && *buffer;
                break;
            }
        }
        FUZZ_REQUIRE(ok, "%s: argument %zu is of the wrong kind", std::string(op.name).c_str(), i + 1);
    }
}

// The port numbers among an operation's arguments (card numbers, codes and selectors are not ports).
struct PortArgs {
    std::uint8_t count = 0;
    std::array<std::int16_t, 2> ports{};
    const std::int16_t* begin() const { return ports.data(); }
    const std::int16_t* end() const { return ports.data() + count; }
    bool operator==(std::initializer_list<std::int16_t> list) const {
        return std::equal(begin(), end(), list.begin(), list.end());
    }
};
inline PortArgs portArguments(const telephony::OpInfo& op, std::span<const telephony::Value> args) {
    using telephony::Op;
    switch (op.id) {
        case Op::GetErrorMessage:
        case Op::GetVersion:
        case Op::SetCardParamA:
        case Op::SetCardParamB:
            return {};
        case Op::LocalBridgeConnect:
        case Op::LocalBridgeDisconnect:
            return {2, {std::get<std::int16_t>(args[0]), std::get<std::int16_t>(args[1])}};
        default:
            if (op.argc > 0 && op.args[0] == telephony::Arg::I16)
                return {1, {std::get<std::int16_t>(args[0]), 0}};
            return {};
    }
}

// The per-port tables between two guard zones, with element 0 (which no port owns) holding known values:
// a handler that reads or writes outside ports 1 to 60, or a write that runs off a table, changes them.
struct GuardedTables {
    static constexpr std::uint64_t kGuard = 0xA5A5'5A5A'C3C3'3C3CULL;
    static constexpr std::int32_t kSentinel = 0x5EEDF00D;
    static constexpr std::string_view kSentinelText = "porta 0 não existe";

    std::array<std::uint64_t, 16> before;
    passthrough::PortTables tables;
    std::array<std::uint64_t, 16> after;

    GuardedTables() {
        before.fill(kGuard);
        after.fill(kGuard);
        tables.nFlagSaida[0] = kSentinel;
        tables.nContaToques[0] = kSentinel;
        tables.sNumeroA[0] = kSentinelText;
        tables.sNumeroB[0] = kSentinelText;
    }

    void requireIntact() const {
        for (std::size_t i = 0; i < before.size(); ++i)
            FUZZ_REQUIRE(before[i] == kGuard && after[i] == kGuard, "write outside the per-port tables");
        FUZZ_REQUIRE(tables.nFlagSaida[0] == kSentinel && tables.nContaToques[0] == kSentinel &&
                         tables.sNumeroA[0] == kSentinelText && tables.sNumeroB[0] == kSentinelText,
                     "element 0 of a per-port table was written");
        for (std::int32_t p = 1; p <= passthrough::kPorts; ++p)
            FUZZ_REQUIRE(tables.nFlagSaida[p] == 0 || tables.nFlagSaida[p] == 1, "nFlagSaida[%d] holds %d", p,
                         tables.nFlagSaida[p]);
    }
};

}  // namespace kelthar::fuzz
