// What the component hands over is checked before any handler sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/Program.h"
#include "platform/NullComponent.h"
#include "tests/support/ScriptRun.h"

namespace kelthar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds the router good and bad events and checks what gets through. An event with an unknown id,
// wrong parameters or a port outside 1 to 60 leaves one log line and goes no further; a checked
// one runs its handler and then the observers. Some tests drive a scripted run, whose steps return
// the log, operations, trace and failures. Others build a Program on a NullComponent and hand it
// events directly, which lets them choose the exact parameter types.
TEST(EventRouter, PortsOutsideTheTablesAreIgnoredWithOneLine) {
    for (const char* event :
         {"OnRingDetected 0", "OnAfterPickup 61", "OnCalling -1", "OnBusyDetected 32767",
          "OnFaxDetected -32768", "OnPlayStop 61 0", "OnE1StateChange 100 4109", "OnR2Received 61 1",
          "OnCallerID 0 \"1\"", "OnCallStateChange 99 1", "OnAfterMakeCall 61 5"}) {
        // A new run for each event, so the single line expected can only come from that event.
        ScriptRun run;
        const Output out = run.step(std::string("event ") + event + "\n");
        const std::string name(event, std::string_view(event).find(' '));
        // Cuts out the second word. For "OnPlayStop 61 0" the name has 10 characters and the next
        // space is at 13, giving 13 - 10 - 1 = 2 characters, "61". With no further space, find
        // gives npos and the length runs past the end, which substr cuts to what is left.
        const std::string port(std::string_view(event).substr(
            name.size() + 1, std::string_view(event).find(' ', name.size() + 1) - name.size() - 1));
        EXPECT_THAT(out.log, ElementsAre(name + " ignorado: porta " + port + " fora de 1 a 60")) << event;
        EXPECT_THAT(out.ops(), IsEmpty()) << event;
    }
}

// Keeps lines without their time, so that they can be compared whole.
struct RecordedLines : LogSink {
    std::vector<std::string> lines;
    void appendLine(std::string_view line) override {
        // Skips the four characters of "> - " as well: in "<14:03:22> - x" they start at 9, so the
        // text kept starts at 13.
        lines.emplace_back(line.substr(line.find("> - ") + 4));
    }
    void clearLines() override { lines.clear(); }
};

TEST(EventRouter, MalformedEventsAreIgnoredWithOneLine) {
    RecordedLines log;
    passthrough::PortTables ports;
    telephony::TextBuffer szRetorno;
    platform::NullComponent component;
    std::vector<std::string> failures;
    Program program(component, ports, szRetorno, "/", [&](std::string_view m) { failures.emplace_back(m); });
    program.log.setSink(&log);
    EventRouter& router = program.router;

    const auto ring = static_cast<std::int16_t>(telephony::Ev::OnRingDetected);
    const auto callerId = static_cast<std::int16_t>(telephony::Ev::OnCallerID);
    // The parameter is a valid port, so only the unknown id can cause the refusal.
    router.deliver({999, 1, {std::int16_t{5}}});
    // One parameter too many: the count is checked even though the first is a good port.
    router.deliver({ring, 2, {std::int16_t{5}, std::int16_t{1}}});
    // The count is right, but the caller id's second parameter must be text, not a number.
    router.deliver({callerId, 2, {std::int16_t{5}, std::int16_t{1}}});
    // The value 5 fits, but a 32-bit integer is refused where a 16-bit port is expected: nothing
    // is converted.
    router.deliver({ring, 1, {std::int32_t{5}}});

    EXPECT_THAT(log.lines, ElementsAre("Evento desconhecido 999 ignorado",
                                       "OnRingDetected ignorado: parâmetros inválidos",
                                       "OnCallerID ignorado: parâmetros inválidos",
                                       "OnRingDetected ignorado: parâmetros inválidos"));
    // A refused event is only logged; the failure callback is kept for errors raised while
    // handling.
    EXPECT_THAT(failures, IsEmpty());
    EXPECT_EQ(ports.sNumeroA[5], "");
}

TEST(EventRouter, OutrightFailureEndsTheHandlerAndTheNextEventIsDelivered) {
    ScriptRun run;
    // The failure applies to one call: port 5's Pickup raises and port 6's returns 0.
    const Output out = run.step("fail Pickup\nevent OnRingDetected 5\nevent OnRingDetected 6\n");
    EXPECT_THAT(out.failures, ElementsAre("Falha na chamada de Pickup"));
    EXPECT_THAT(out.log, ElementsAre("(Porta 5) - OnRingDetected", "(Porta 6) - OnRingDetected",
                                     "(Porta 6) - Pickup - Sucesso"));
    // After the raise there is no GetErrorMessage for port 5: the handler stops at the failed call
    // and logs no result for it.
    EXPECT_THAT(out.trace, ElementsAre("ev OnRingDetected(5)", "op Pickup(5, 1000) = raised",
                                       "error Falha na chamada de Pickup", "ev OnRingDetected(6)",
                                       "op Pickup(6, 1000) = 0", "op GetErrorMessage(0) = \"Sucesso\""));
}

// Observers (the call records, the port status) see only what passed the checks, and each event once its
// handler has run; one that throws is reported and keeps none of the others from seeing the event.
TEST(EventRouter, ObserversSeeCheckedEventsAfterTheirHandler) {
    passthrough::PortTables ports;
    telephony::TextBuffer szRetorno;
    platform::NullComponent component;
    std::vector<std::string> failures;
    Program program(component, ports, szRetorno, "/",
                    [&](std::string_view message) { failures.emplace_back(message); });
    std::vector<std::string> seen;
    // Reads the A-number at the moment of the call, so the text recorded proves that the handler
    // had already stored it.
    program.router.addObserver([&](const telephony::Event& e) {
        seen.push_back(std::to_string(e.dispId) + " A=" + ports.sNumeroA[5]);
    });
    // Stands between the two recording observers, so the second one shows that the throw does not
    // stop the round.
    program.router.addObserver([](const telephony::Event&) { throw std::runtime_error("falhou"); });
    std::vector<std::string> seenAfter;
    program.router.addObserver([&](const telephony::Event& e) { seenAfter.push_back(std::to_string(e.dispId)); });
    const auto callerId = static_cast<std::int16_t>(telephony::Ev::OnCallerID);
    const auto ring = static_cast<std::int16_t>(telephony::Ev::OnRingDetected);
    // The first three events fail on id, parameter type and port in turn; the last two are valid
    // and are all the observers may see.
    program.deliver({999, 1, {std::int16_t{5}}});
    program.deliver({callerId, 2, {std::int16_t{5}, std::int16_t{1}}});
    program.deliver({ring, 1, {std::int16_t{61}}});
    program.deliver({callerId, 2, {std::int16_t{5}, std::u16string(u"1133334444")}});
    program.deliver({ring, 1, {std::int16_t{5}}});
    EXPECT_THAT(seen, ElementsAre("924 A=1133334444", "904 A=1133334444"));
    EXPECT_THAT(seenAfter, ElementsAre("924", "904"));
    // One report for each valid event, with the event's name before the exception's text: an
    // observer that threw is still called for the next event.
    EXPECT_THAT(failures, ElementsAre("OnCallerID: falhou", "OnRingDetected: falhou"));
}

}  // namespace
}  // namespace kelthar::testing
