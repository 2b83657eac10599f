#pragma once
// Reads a component script: one command per line (answers, events, user actions). A line that is not
// understood throws ScriptError with "FILE:LINE: what is wrong".
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/Event.h"
#include "telephony/Operations.h"

namespace kelthar::platform {

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScriptLine {
    enum class Kind : std::uint8_t {
        Cards,        // number
        Ports,        // number
        Version,      // selector; text, or failCode when failing
        VersionFail,  // selector; failCode
        Result,       // op; code; port when hasPort
        Text,         // code; text
        Playing,      // port; flag
        BNumber,      // port; text
        Fail,         // op
        Event,        // event
        Click,
        Dump,
        Wait,    // number (milliseconds)
        Freeze,  // number (milliseconds)
        Close,
    };
    Kind kind{};
    int lineNo = 0;
    telephony::Op op{};
    std::int16_t selector = 0;
    std::int16_t port = 0;
    bool hasPort = false;
    std::int16_t code = 0;
    std::int32_t number = 0;
    bool flag = false;
    std::string text;  // bytes, as written (escapes resolved)
    telephony::Event event;
};

// Parses a script's text; fileName is used in error messages. Lines after `close` are not read.
std::vector<ScriptLine> parseScript(std::string_view content, const std::string& fileName);

// The largest script read. Scripts are a few hundred bytes to a few kilobytes; the limit leaves room for a
// replayed session of several hundred thousand lines, and for a caller id of ten million bytes in one line.
// The parsed lines take up to about 13 times the file's size.
inline constexpr std::size_t kMaxScriptBytes = 16u << 20;

// Reads and parses a script file: a regular file of at most kMaxScriptBytes.
std::vector<ScriptLine> loadScript(const std::string& path);

}  // namespace kelthar::platform
