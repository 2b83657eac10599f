// Writes the seed inputs of fuzz_events and fuzz_state_block: the calls and alarms the program is built
// for, and the ways a component can answer them badly. Run it again after changing a seed:
//   fuzz_make_seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "telephony/StateBlock.h"
#include "telephony/Values.h"
#include "tests/fuzz/EventsFormat.h"

namespace {

using kelthar::fuzz::InputWriter;
using kelthar::telephony::Ev;
using A = InputWriter::Answer;
namespace fs = std::filesystem;

fs::path g_root;

void save(const std::string& target, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void save(const std::string& name, const InputWriter& w) {
    save("fuzz_events", name, w.bytes());
}

// A call from the public network on port p, relayed to p+30 and answered there.
InputWriter& inboundCall(InputWriter& w, std::int16_t p, const char* b, const char* a) {
    const auto q = static_cast<std::int16_t>(p + 30);
    return w.event(Ev::OnE1StateChange, {p, kelthar::telephony::kE1StateBNumber}, {A::text(b)})
        .callerId(p, a)
        .event(Ev::OnRingDetected, {p})
        .event(Ev::OnAfterPickup, {p})
        .event(Ev::OnPlayStop, {p, 0})
        .event(Ev::OnCallStateChange, {q, 8})
        .event(Ev::OnCallStateChange, {q, 9})
        .event(Ev::OnCallStateChange, {q, 10})
        .event(Ev::OnCalling, {q})
        .event(Ev::OnCalling, {q})
        .event(Ev::OnAfterMakeCall, {q, 5});
}

void eventSeeds() {
    {
        InputWriter w;
        w.formCreate();
        inboundCall(w, 5, "2000", "1133334444");
        save("inbound-road", w.formClose());
    }
    {  // caller id before the B-number, on the last public-network port
        InputWriter w;
        w.callerId(30, "1133334444")
            .event(Ev::OnE1StateChange, {30, kelthar::telephony::kE1StateBNumber}, {A::text("2000")})
            .event(Ev::OnE1StateChange, {30, 4108})
            .event(Ev::OnRingDetected, {30})
            .event(Ev::OnAfterPickup, {30})
            .event(Ev::OnPlayStop, {30, 0})
            .event(Ev::OnAfterMakeCall, {60, 5});
        save("inbound-callerid-first", w);
    }
    {  // the exchange seizes 31; the exchange side reaches idle first
        InputWriter w;
        w.event(Ev::OnR2Received, {31, 1})
            .event(Ev::OnR2Received, {1, 3})
            .event(Ev::OnR2Received, {31, 4})
            .event(Ev::OnR2Received, {31, 9})
            .event(Ev::OnR2Received, {31, 2})
            .event(Ev::OnR2Received, {1, 2})
            .event(Ev::OnR2Received, {1, 9});
        save("r2-pabx-idle-first", w);
    }
    {  // the exchange seizes 60; the public side reaches idle first; a repeated seizure from the public side
        InputWriter w;
        w.event(Ev::OnR2Received, {60, 1})
            .event(Ev::OnR2Received, {30, 1})
            .event(Ev::OnR2Received, {30, -7})
            .event(Ev::OnR2Received, {60, 32767})
            .event(Ev::OnR2Received, {30, 9})
            .event(Ev::OnR2Received, {30, 3})
            .event(Ev::OnR2Received, {60, 9})
            .event(Ev::OnR2Received, {60, 9});
        save("r2-pstn-idle-first", w);
    }
    {  // seizure and idle whose operations fail; the public side seizes with its flag clear
        InputWriter w;
        w.event(Ev::OnR2Received, {15, 1})
            .event(Ev::OnR2Received, {45, 1},
                   {A::code(7), A::text("Thread ocupada"), A::code(-1), A::byDefault(), A::code(12),
                    A::text("Ponte indisponível")})
            .event(Ev::OnR2Received, {45, 9},
                   {A::byDefault(), A::byDefault(), A::code(4), A::text("Erro 4"), A::code(5)})
            .event(Ev::OnR2Received, {15, 9}, {A::skip(3), A::code(9)});
        save("r2-failures", w);
    }
    {  // busy heard on the public side during the announcement, then on the exchange side of a bridged call
        InputWriter w;
        w.event(Ev::OnRingDetected, {7})
            .event(Ev::OnAfterPickup, {7})
            .event(Ev::OnBusyDetected, {7}, {A::skip(2), A::boolean(true)});
        inboundCall(w, 8, "3000", "1144445555");
        w.event(Ev::OnBusyDetected, {38});
        save("busy-both-sides", w);
    }
    {  // fax on both sides, playing and not
        InputWriter w;
        w.event(Ev::OnRingDetected, {9})
            .event(Ev::OnAfterPickup, {9})
            .event(Ev::OnFaxDetected, {9}, {A::skip(2), A::boolean(true), A::code(3), A::text("Não tocava")});
        inboundCall(w, 10, "4000", "1155556666");
        w.event(Ev::OnFaxDetected, {40}, {A::skip(2), A::boolean(false), A::code(-2)});
        save("fax-both-sides", w);
    }
    {  // six unanswered rings; the fifth and the sixth hang up
        InputWriter w;
        for (int i = 0; i < 6; ++i) w.event(Ev::OnCalling, {35});
        w.event(Ev::OnAfterPickup, {35}).event(Ev::OnCalling, {35});
        save("rings-to-six", w);
    }
    {  // every alarm code on and off, and codes the table does not have
        InputWriter w;
        for (const std::int16_t code : {1, 2, 4, 8, 16, 32, 64, 128})
            for (const std::int16_t data : {1, 0, 2, -1}) w.event(Ev::OnE1Alarm, {2, 1, code, data});
        for (const std::int16_t code : {0, 3, 256, -128, 255}) w.event(Ev::OnE1Alarm, {1, 0, code, 1});
        w.event(Ev::OnE1Alarm, {0, 7, 16, 1}).event(Ev::OnE1Alarm, {-1, -1, 16, 0});
        save("alarm-table", w);
    }
    {  // start-up that fails, and its close
        InputWriter w;
        w.formCreate({A::version(5, ""), A::version(0, ""), A::code(3), A::text("Biblioteca não iniciada")})
            .formClose({A::code(0)});
        save("start-failed", w);
    }
    {  // more ports than the tables hold, no cards, per-port set-up failures, then close
        InputWriter w;
        w.formCreate({A::version(0, "4.1.0"), A::version(0, "4.1.0 (controle)"), A::byDefault(),
                      A::byDefault(), A::code(0), A::code(90), A::code(0), A::code(90), A::code(-3),
                      A::text("Sem thread"), A::skip(5), A::code(1), A::byDefault(), A::code(2),
                      A::byDefault(), A::code(3)})
            .formClose({A::code(90)});
        save("start-90-ports", w);
    }
    {
        InputWriter w;
        w.formCreate({A::byDefault(), A::byDefault(), A::byDefault(), A::byDefault(), A::code(-1),
                      A::code(-1), A::code(-1), A::code(-1)})
            .formClose({A::code(-1)});
        save("start-negative-counts", w);
    }
    {  // operations that fail outright or answer the wrong type during start-up and close
        InputWriter w;
        w.formCreate({A::byDefault(), A::byDefault(), A::byDefault(), A::byDefault(), A::byDefault(),
                      A::byDefault(), A::byDefault(), A::byDefault(), A::skip(40), A::raise()})
            .event(Ev::OnRingDetected, {1})
            .formClose({A::byDefault(), A::raise(), A::byDefault(), A::byDefault(), A::boolean(true),
                        A::wrongType(0), A::byDefault(), A::byDefault(), A::raise(), A::skip(200),
                        A::raise()});
        w.formCreate({A::raise()}).formCreate({A::wrongType(1)}).formClose({A::raise()});
        save("start-close-raise", w);
    }
    {  // a failure in each handler's operations; the next event is still handled
        InputWriter w;
        w.event(Ev::OnE1StateChange, {11, kelthar::telephony::kE1StateBNumber}, {A::raise()})
            .event(Ev::OnE1StateChange, {11, kelthar::telephony::kE1StateBNumber}, {A::wrongType(2)})
            .event(Ev::OnRingDetected, {11}, {A::raise()})
            .event(Ev::OnRingDetected, {11}, {A::byDefault(), A::raise()})
            .event(Ev::OnAfterPickup, {11}, {A::wrongType(1)})
            .event(Ev::OnPlayStop, {11, 0}, {A::byDefault(), A::raise()})
            .event(Ev::OnPlayStop, {11, 3}, {A::wrongType(0)})
            .event(Ev::OnAfterMakeCall, {41, 5}, {A::raise()})
            .event(Ev::OnR2Received, {41, 1}, {A::raise()})
            .event(Ev::OnR2Received, {11, 1}, {A::raise()})
            .event(Ev::OnBusyDetected, {41}, {A::skip(1), A::raise()})
            .event(Ev::OnFaxDetected, {11}, {A::skip(4), A::raise()});
        for (int i = 0; i < 5; ++i) w.event(Ev::OnCalling, {41});
        w.event(Ev::OnCalling, {41}, {A::raise()})
            .event(Ev::OnCalling, {41}, {A::byDefault(), A::wrongType(2)});
        save("handler-failures", w);
    }
    {  // ports the tables do not hold, and events a component could hand over malformed
        InputWriter w;
        for (const std::int16_t port : {0, 61, -1, 32767, -32768}) {
            w.event(Ev::OnRingDetected, {port})
                .event(Ev::OnAfterPickup, {port})
                .event(Ev::OnCalling, {port})
                .event(Ev::OnBusyDetected, {port})
                .event(Ev::OnFaxDetected, {port})
                .event(Ev::OnPlayStop, {port, 0})
                .event(Ev::OnE1StateChange, {port, kelthar::telephony::kE1StateBNumber})
                .event(Ev::OnR2Received, {port, 1})
                .callerId(port, "1")
                .event(Ev::OnCallStateChange, {port, 1})
                .event(Ev::OnAfterMakeCall, {port, 5});
        }
        w.rawEvent(999, {5})
            .rawEvent(904, {5, 1})
            .rawEvent(924, {5, 1})
            .rawEvent(931, {1, 1, 16})
            .rawEvent(0, {});
        w.rawEventOfWrongKinds(904).rawEventOfWrongKinds(931);
        save("refused-events", w);
    }
    {  // texts of any bytes: controls, bytes that are not UTF-8, line separators, lone surrogates, kilobytes
        InputWriter w;
        w.callerId(12, std::string("11\n33\r44\t\0\x1b[2J\x7f", 15))
            .callerId(12, "\x85\x9f\xa0\xff\xc3")
            .callerIdUnits(12, u"A\u2028B\u2029C\xd800\xdc00\xdbff\xdfff\xdc80\xdcff\xd800!\xfffe")
            .callerId(12, std::string(5000, '9'))
            .callerIdUnits(12, std::u16string(3000, u'\x0085'))
            .event(Ev::OnE1StateChange, {12, kelthar::telephony::kE1StateBNumber},
                   {A::units(std::u16string_view(u"20\u2029\0\x0085"
                                                 u"00",
                                                 7))})
            .event(Ev::OnE1StateChange, {12, kelthar::telephony::kE1StateBNumber},
                   {A::text(std::string(4000, '\xe9'))})
            .event(Ev::OnRingDetected, {12}, {A::code(-32768), A::rawBuffer(std::string(256, '\xc3'))})
            .event(Ev::OnRingDetected, {12},
                   {A::code(32767), A::rawBuffer(std::string(255, 'a') + "\xe2\x80")})
            .event(Ev::OnRingDetected, {12}, {A::code(1), A::text("linha\num\r\u2028dois\x01")})
            .event(Ev::OnRingDetected, {12}, {A::code(2), A::text(std::string(300, 'x'))})
            .event(Ev::OnAfterPickup, {12}, {A::code(1), A::text("")})
            .event(Ev::OnPlayStop, {12, 0}, {A::byDefault(), A::code(1), A::rawBuffer("\xf4\x90\x80\x80")});
        save("odd-texts", w);
    }
    {  // numbers with bytes that are not UTF-8 and characters beyond 16 bits, dialled out again
        InputWriter w;
        w.callerIdUnits(14,
                        u"11\xdc80\xdcff\xd83d\xde00\xd800"
                        u"22")
            .event(Ev::OnE1StateChange, {14, kelthar::telephony::kE1StateBNumber},
                   {A::units(u"20\xdcc3\xd83d\xde00"
                             u"00")})
            .event(Ev::OnPlayStop, {14, 0});
        save("odd-numbers-dialled", w);
    }
    {  // handlers on the exchange side, statuses outside the tables
        InputWriter w;
        w.event(Ev::OnRingDetected, {40})
            .event(Ev::OnAfterPickup, {40})
            .event(Ev::OnPlayStop, {40, 0})
            .event(Ev::OnPlayStop, {40, 3})
            .event(Ev::OnAfterMakeCall, {5, 5})
            .event(Ev::OnAfterMakeCall, {31, 5})
            .event(Ev::OnAfterMakeCall, {31, 9})
            .event(Ev::OnAfterMakeCall, {31, -1});
        for (const std::int16_t s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, 32767})
            w.event(Ev::OnCallStateChange, {36, s});
        for (const std::int16_t s : {0, 1, 2, 3, 4, 6, 7, 8}) w.event(Ev::OnAfterMakeCall, {36, s});
        save("pabx-side-and-statuses", w);
    }
    {  // the announcement interrupted, ended in error, and a call that cannot be made
        InputWriter w;
        w.event(Ev::OnPlayStop, {3, 3}, {A::boolean(true)})
            .event(Ev::OnPlayStop, {4, 7})
            .event(Ev::OnPlayStop, {4, -1}, {A::boolean(true), A::code(2), A::text("Já parado")})
            .event(Ev::OnPlayStop, {6, 0}, {A::byDefault(), A::code(12), A::text("Linha ocupada")});
        save("announcement-ends", w);
    }
    {  // a pair passing through hears no announcement on either port; busy leaves the flags set
        InputWriter w;
        w.event(Ev::OnR2Received, {33, 1})
            .event(Ev::OnAfterPickup, {3})
            .event(Ev::OnAfterPickup, {33})
            .event(Ev::OnBusyDetected, {3})
            .event(Ev::OnR2Received, {3, 5})
            .event(Ev::OnR2Received, {33, 9})
            .event(Ev::OnAfterPickup, {33});
        save("pass-through-and-relay", w);
    }
}

void stateBlockSeeds() {
    using namespace kelthar::telephony;
    const auto write = [](const std::string& name, const auto& block) {
        save("fuzz_state_block", name, std::vector<std::uint8_t>(block.begin(), block.end()));
    };
    const auto stored = makeStateBlock(defaultStoredSettings());
    write("default", stored);
    write("driver-off-no-paths", makeStateBlock({false, "", ""}));
    write("longest-paths", makeStateBlock({true, std::string(81, 'S'), ""}));
    std::vector<std::uint8_t> cut(stored.begin(), stored.end() - 1);
    write("one-byte-short", cut);
    auto bad = stored;
    bad[0] = 'X';
    write("wrong-magic", bad);
    bad = stored;
    bad[4] = 2;
    write("format-2", bad);
    bad = stored;
    bad[16] = 200;
    write("path-past-the-end", bad);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    eventSeeds();
    stateBlockSeeds();
    return 0;
}
