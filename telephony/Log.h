#pragma once
// Where the handlers write their lines: GravaLog stamps a line with the time of day and, for a port (number
// above 0), the port tag. The host owns the one instance and hands it to the handlers with their context.
// User-interface thread only.
#include <cstdint>
#include <string_view>

namespace kelthar::telephony {

class Log {
public:
    virtual ~Log() = default;
    virtual void GravaLog(std::int32_t number, std::string_view text) = 0;
};

}  // namespace kelthar::telephony
