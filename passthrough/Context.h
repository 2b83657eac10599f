#pragma once
// What every call handler works with: the component facade, the per-port tables, the shared result-text
// buffer, the log and the program's folder. One instance for the program, owned by the Program and used on
// the relay's thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "passthrough/PortTables.h"
#include "telephony/Log.h"
#include "telephony/TextBuffer.h"
#include "telephony/Tombrellib.h"

namespace kelthar::passthrough {

struct Context {
    telephony::Tombrellib& olib;
    PortTables& ports;
    telephony::TextBuffer& szRetorno;
    telephony::Log& log;
    std::string programFolder;  // folder of the running executable, with its trailing separator
    // Set up once before the first event: when the PABX leg of a relayed call ends without an answer, release
    // its network port too (off: the port stays as the call left it, until the caller clears).
    bool releaseNetworkAfterPabxLeg = false;

    // The component's text for a result code, fetched into szRetorno; valid until the next fetch.
    std::string_view textFor(std::int16_t code) {
        olib.GetErrorMessage(code, szRetorno);
        return szRetorno.text();
    }
};

// Every line a handler writes goes to the program's log.
inline void GravaLog(Context& ctx, std::int32_t number, std::string_view text) {
    ctx.log.GravaLog(number, text);
}
inline void GravaLog(Context& ctx, std::int32_t number, std::string_view text, telephony::LineOrigin origin) {
    ctx.log.GravaLog(number, text, origin);
}

}  // namespace kelthar::passthrough
