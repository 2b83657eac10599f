/*
 * Takes the telephony library from start to shutdown and checks two kinds of number given as
 * digits. FormCreate logs the versions, starts the library, sets the card parameters and then sets
 * up the ports one by one; FormClose walks the ports again, releases each and shuts the library
 * down. portsSetUp and startRefused pass from the first to the second through the caller, which is
 * how the close knows what a start cut short has touched.
 */
#include "host/Startup.h"

#include <algorithm>
#include <string>

#include "host/Settings.h"
#include "passthrough/DesligaPorta.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar {

using passthrough::Context;
using passthrough::kPorts;
using telephony::TextBuffer;

bool isValidANumber(std::string_view digits) {
    return digits.size() == 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns 0 for every refusal, so a written "0" cannot be told from a bad text. Ten digits at most
// keep the sum far below what 64 bits hold, and the upper limit is checked on the value:
// "0000000005" gives 5, while "1000000001" gives 0.
std::uint64_t positiveCount(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value <= 1'000'000'000 ? value : 0;
}

namespace {

// A set-up step whose result is tested: a nonzero result is logged against the port.
void logIfFailed(Context& ctx, std::int32_t port, const char* name, std::int16_t r) {
    if (r != 0)
        GravaLog(ctx, port, std::string(name).append(" - ").append(ctx.textFor(r)), telephony::LineOrigin::FailedResult);
}

void setUpPort(Context& ctx, std::int16_t p, std::string_view aNumber) {
    auto& olib = ctx.olib;
    ctx.ports.nFlagSaida[p] = 0;
    logIfFailed(ctx, p, "CreateE1Thread", olib.CreateE1Thread(p));
    olib.SetE1Parameter(p, 10, 1);
    olib.SetANumber(p, telephony::toWide(aNumber));
    olib.SetE1Parameter(p, telephony::kE1ParamDnisLength, 4);
    olib.SetE1Parameter(p, 9, 1);
    olib.SetE1Parameter(p, 8, 2);
    logIfFailed(ctx, p, "SetPlayFormat", olib.SetPlayFormat(p, 0));
    logIfFailed(ctx, p, "SetCallNoAnswerRingCount", olib.SetCallNoAnswerRingCount(p, 5));
    logIfFailed(ctx, p, "SetCallAfterAnswer", olib.SetCallAfterAnswer(p, u"", 100, false));
}

// The program serves ports 1 to 60; a card that reports more gets one line saying which ports are left alone.
std::int16_t servedPorts(Context& ctx, std::int16_t reported) {
    if (reported > kPorts)
        GravaLog(ctx, 0,
                 "Portas " + std::to_string(kPorts + 1) + " a " + std::to_string(reported) +
                     " ignoradas: o programa atende as portas 1 a " + std::to_string(kPorts),
                 telephony::LineOrigin::Trouble);
    // With 90 ports reported and 60 served, the line names 61 to 90 and the answer is 60; a
    // smaller count comes back unchanged.
    return static_cast<std::int16_t>(std::min<std::int32_t>(reported, kPorts));
}

std::string versionLine(const char* label, std::int16_t r, const TextBuffer& buffer) {
    std::string line = std::string("Versão ") + label + " -> ";
    return r == 0 ? line.append(buffer.text()) : line.append("Falha");
}

}  // namespace

void FormCreate(Context& ctx, std::string_view aNumber, std::int16_t& portsSetUp, bool& startRefused) {
    auto& olib = ctx.olib;
    TextBuffer version;
    // The buffer goes in by reference and is read inside versionLine, after GetVersion has
    // returned, so the order in which the arguments are evaluated does not matter.
    GravaLog(ctx, 0, versionLine("DLL", olib.GetVersion(version, 0), version));
    GravaLog(ctx, 0, versionLine("OCX", olib.GetVersion(version, 1), version));

    const std::int16_t start = olib.StartOmbrelLib();
    GravaLog(ctx, 0, std::string("StartOmbrelLib - Iniciou OmbrelLib - ").append(ctx.textFor(start)),
             start == 0 ? telephony::LineOrigin::Step : telephony::LineOrigin::Failure);
    startRefused = start != 0;
    if (startRefused) return;

    GravaLog(ctx, 0, "Número Total de Placas: " + std::to_string(olib.GetCardsCount()));
    GravaLog(ctx, 0, "Número Total de Portas: " + std::to_string(olib.GetPortsCount()));

    const std::int16_t cards = olib.GetCardsCount();
    // The counter is wider than cards, so that stepping past the last card cannot wrap round even
    // at the largest 16-bit count.
    for (std::int32_t card = 1; card <= cards; ++card) {
        olib.SetCardParamA(static_cast<std::int16_t>(card), 1);
        olib.SetCardParamB(static_cast<std::int16_t>(card), 2);
    }

    const std::int16_t ports = olib.GetPortsCount();
    const std::int16_t served = servedPorts(ctx, ports);
    for (std::int16_t p = 1; p <= served; ++p) {
        portsSetUp = std::max(portsSetUp, p);
        setUpPort(ctx, p, aNumber);
    }
}

void FormClose(Context& ctx, std::int16_t portsSetUp, bool startRefused, const FailureReport& report) {
    // Each step is guarded on its own: a call that raises must not keep the other ports or the library from
    // being released.
    const auto guarded = [&](auto&& step) {
        // Catches ComponentFailure alone; another exception would leave FormClose and skip the
        // remaining steps.
        try {
            step();
        } catch (const telephony::ComponentFailure& failure) {
            report(failure.what());
        }
    };
    std::int16_t counted = 0;
    if (!startRefused || portsSetUp > 0)
        guarded([&] { counted = servedPorts(ctx, ctx.olib.GetPortsCount()); });
    else
        GravaLog(ctx, 0, "Portas não liberadas: a biblioteca não foi iniciada", telephony::LineOrigin::Trouble);
    // If start-up failed at port 7 and the count now fails too, counted is 0 and ports 1 to 7 are
    // still released; a count of 60 covers all 60.
    const std::int16_t ports = std::max(counted, portsSetUp);
    for (std::int16_t p = 1; p <= ports; ++p) {
        // Two guards, so that a failure in DesligaPorta still lets this port's thread be
        // destroyed; the port is released while its thread still exists.
        guarded([&] { passthrough::DesligaPorta(ctx, p); });
        guarded([&] {
            const std::int16_t r = ctx.olib.DestroyE1Thread(p);
            GravaLog(ctx, p, std::string("DestroyE1Thread - ").append(ctx.textFor(r)), telephony::resultOrigin(r));
        });
    }
    guarded([&] {
        const std::int16_t r = ctx.olib.ShutDownOmbrelLib();
        GravaLog(ctx, 0, std::string("ShutDownOmbrelLib - Finalizou OmbrelLib - ").append(ctx.textFor(r)),
                 telephony::resultOrigin(r));
    });
}

}  // namespace kelthar
