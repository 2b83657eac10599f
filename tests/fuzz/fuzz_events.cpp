// Fuzz target: any sequence of component events, start-ups and closes (EventsFormat.h), delivered through the
// host queue and the real event router to the real handlers, with a component whose answers the fuzzer
// picks. After each record it checks that:
// - every pass-through flag holds 0 or 1, the guards around the per-port tables and their element 0 are
//   untouched, and no table changed for a port the record does not name (the event's port and its pair);
// - every port handed to the component is 1 to 60 and one the record names (start-up and close: one of the
//   ports the component counts);
// - the record wrote the lines its handler promises, in order, with the right port tags, and an event the
//   router refuses wrote exactly one untagged "ignorado" line and called nothing;
// - every log line is one line of valid UTF-8;
// - each operation that failed outright was reported once, and nothing else was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/Program.h"
#include "host/Settings.h"
#include "host/Startup.h"
#include "passthrough/InboundRelay.h"
#include "passthrough/R2PassThrough.h"
#include "passthrough/TearDown.h"
#include "telephony/Alarms.h"
#include "telephony/LineNotes.h"
#include "telephony/StateBlock.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"
#include "tests/fuzz/EventCount.h"
#include "tests/fuzz/EventsFormat.h"
#include "tests/fuzz/FuzzChecks.h"
#include "tests/fuzz/FuzzedComponent.h"

namespace kelthar::fuzz {
namespace {

using passthrough::kPorts;
using passthrough::PortTables;
using telephony::Ev;
using telephony::Op;
using Call = FuzzedComponent::Call;

// Program gets this folder when Run is built. The OnAfterPickup check spells out the full
// announcement path that follows from it, so the two must change together.
constexpr std::string_view kFolder = "/opt/kelthar/";
constexpr int kMaxWindowRecords = 4;  // start-ups and closes handled per input; later ones are skipped

// Lines are kept raw while a record runs. handle() empties the list before each record and splits
// the lines into tag and text only afterwards.
struct RecordingLog : LogSink {
    std::vector<std::string> raw;
    void appendLine(std::string_view line) override { raw.emplace_back(line); }
    void clearLines() override { raw.clear(); }
};

// Everything one input runs against: fresh tables, component and router.
struct Run {
    // Members are initialised in the order they are declared, so the tables, the text buffer and
    // the component must stand above program, which is built from them, and above shadow, which
    // copies the tables.
    GuardedTables guarded;
    telephony::TextBuffer szRetorno;
    FuzzedComponent component;
    // Counts failure reports for the current record only. handle() sets it to zero first and then
    // compares it with the number of calls marked as raised.
    int reports = 0;
    // The report callback captures this, so a Run must stay at one address for its whole life.
    // LLVMFuzzerTestOneInput therefore builds it in place on the heap and does not copy it.
    Program program{component, guarded.tables, szRetorno, std::string(kFolder),
                    [this](std::string_view) { ++reports; }};
    RecordingLog log;
    PortTables shadow = guarded.tables;  // the tables as the previous record left them
    std::int32_t portsSetUp = 0;         // the highest port a start-up set up since the last close

    // Brings the shadow up to date, copying only what changed: a table can hold texts of kilobytes.
    void syncShadow() {
        const PortTables& now = guarded.tables;
        shadow.nFlagSaida = now.nFlagSaida;
        shadow.nContaToques = now.nContaToques;
        // The loop starts at element 0, so the shadow also matches in the element that belongs to
        // no port. requireTableUnchanged compares whole tables and would otherwise trip over a
        // stale entry.
        for (std::size_t p = 0; p < now.sNumeroA.size(); ++p) {
            if (shadow.sNumeroA[p] != now.sNumeroA[p]) shadow.sNumeroA[p] = now.sNumeroA[p];
            if (shadow.sNumeroB[p] != now.sNumeroB[p]) shadow.sNumeroB[p] = now.sNumeroB[p];
        }
    }
};

// What one record did.
struct Outcome {
    const char* what;
    // Tag 0 stands for a line that carries no port, which is what the checks for refused events
    // and for start-up lines expect.
    std::vector<LogLine> lines;
    // Refers to the component's own list, which the next record clears, so an Outcome must not
    // outlive the handling of its record.
    const std::vector<Call>& calls;
    // Refers to Run::shadow, so it shows the earlier state only until syncShadow() runs.
    const PortTables& before;
    const PortTables& after;
    // Set when at least one operation of the record failed outright. The checks then require only
    // what comes before the failing call and skip the rest, because where the handler stopped
    // depends on the fuzzed answers.
    bool raised = false;

    void requireLines(std::size_t n) const {
        FUZZ_REQUIRE(lines.size() == n, "%s: %zu log lines instead of %zu", what, lines.size(), n);
    }
    // The index is tested before the line is read, so callers may ask for a line that was not
    // written. The text is printed with an explicit length because a string_view need not end in a
    // null.
    void requireLine(std::size_t i, std::int32_t tag, std::string_view text) const {
        FUZZ_REQUIRE(i < lines.size(), "%s: line %zu missing (\"%.*s\")", what, i + 1,
                     static_cast<int>(text.size()), text.data());
        FUZZ_REQUIRE(lines[i].tag == tag && lines[i].text == text,
                     "%s: line %zu is (%d) [%s], not (%d) [%.*s]", what, i + 1, lines[i].tag,
                     lines[i].text.c_str(), tag, static_cast<int>(text.size()), text.data());
    }
    // For lines whose tail depends on an answer or an argument: only the fixed beginning and the
    // tag are compared.
    void requireLineStart(std::size_t i, std::int32_t tag, std::string_view head) const {
        FUZZ_REQUIRE(i < lines.size(), "%s: line %zu missing (\"%.*s...\")", what, i + 1,
                     static_cast<int>(head.size()), head.data());
        FUZZ_REQUIRE(lines[i].tag == tag && startsWith(lines[i].text, head),
                     "%s: line %zu is (%d) [%s], not (%d) [%.*s...]", what, i + 1, lines[i].tag,
                     lines[i].text.c_str(), tag, static_cast<int>(head.size()), head.data());
    }
    void requireNoCalls() const {
        FUZZ_REQUIRE(calls.empty(), "%s: called %zu operations", what, calls.size());
    }
    // Searches from the end, so an operation called twice yields its latest answer. The result is
    // null when it was not called, and callers that use it directly do so only after ruling out a
    // raised failure.
    const Call* lastCall(Op op) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->op == op) return &*it;
        return nullptr;
    }
    // The lines of DesligaPorta(port) from line i on; answers how many there are.
    std::size_t requireRelease(std::size_t i, std::int32_t port) const {
        // The answer to IsPlaying decides which lines must follow, so the last such call has to
        // name exactly this port before its answer is used.
        const Call* playing = lastCall(Op::IsPlaying);
        FUZZ_REQUIRE(
            playing && playing->ports == std::initializer_list<std::int16_t>{static_cast<std::int16_t>(port)},
            "%s: IsPlaying(%d) not asked", what, port);
        const bool wasPlaying = std::get<telephony::Bool16>(playing->answer).isTrue();
        if (wasPlaying) requireLineStart(i++, port, "StopPlayFile - ");
        requireLineStart(i++, port, "Hangup - ");
        requireLine(i, port, "Zerou contador de toques:0");
        FUZZ_REQUIRE(after.nContaToques[port] == 0, "%s: ring counter of %d not cleared", what, port);
        return wasPlaying ? 3 : 2;
    }
};

// std::get throws when the value holds another kind, so event arguments may be read this way only
// after wellFormed() has accepted the event.
std::int16_t i16(const telephony::Value& v) {
    return std::get<std::int16_t>(v);
}

// An empty result means the code has no row in the alarm table, and checkEvent then expects no log
// line. Any data value other than kAlarmOn selects the off text.
std::string alarmText(std::int16_t code, std::int16_t data) {
    const telephony::AlarmRow* row = telephony::findAlarm(code);
    if (!row) return {};
    return std::string(data == telephony::kAlarmOn ? row->on : row->off);
}

// An event or a card's line note: the count and the kinds of its arguments.
template <typename Info>
bool wellFormed(const Info& info, const telephony::Event& e) {
    // The count is compared first, so the loop reads only arguments the event really has. An
    // argument not declared as Text must hold a 16-bit integer.
    if (e.argc != info.argc) return false;
    for (std::size_t i = 0; i < info.argc; ++i) {
        const bool text = info.args[i] == telephony::Arg::Text;
        if (text ? !std::holds_alternative<std::u16string>(e.args[i])
                 : !std::holds_alternative<std::int16_t>(e.args[i]))
            return false;
    }
    return true;
}

// Tables may change only for the ports in `named`, and each table only where its handler writes it.
// Runs after every record: plain pointers, no checked indexing.
void requireOnlyNamedPortsChanged(const Outcome& o, std::initializer_list<std::int32_t> named) {
    const PortTables& b = o.before;
    const PortTables& a = o.after;
    const std::int32_t* flagsBefore = b.nFlagSaida.data();
    const std::int32_t* flagsAfter = a.nFlagSaida.data();
    const std::int32_t* ringsBefore = b.nContaToques.data();
    const std::int32_t* ringsAfter = a.nContaToques.data();
    const std::string* aBefore = b.sNumeroA.data();
    const std::string* aAfter = a.sNumeroA.data();
    const std::string* bBefore = b.sNumeroB.data();
    const std::string* bAfter = a.sNumeroB.data();
    for (std::int32_t p = 1; p <= kPorts; ++p) {
        bool isNamed = false;
        // With an empty list no port counts as named, so every port from 1 to kPorts must be
        // unchanged. A port listed twice does no harm.
        for (const std::int32_t n : named) isNamed = isNamed || n == p;
        if (isNamed) continue;
        FUZZ_REQUIRE(flagsBefore[p] == flagsAfter[p] && ringsBefore[p] == ringsAfter[p] &&
                         aBefore[p] == aAfter[p] && bBefore[p] == bAfter[p],
                     "%s: the tables of port %d changed", o.what, p);
    }
}

// The pointer to member lets one check serve tables of different element types. It compares the
// whole table, including the named ports that requireOnlyNamedPortsChanged leaves out.
template <typename Table>
void requireTableUnchanged(const Outcome& o, Table PortTables::*table, const char* name) {
    FUZZ_REQUIRE(o.before.*table == o.after.*table, "%s: %s changed", o.what, name);
}

void checkPortEvent(const Outcome& o, const telephony::Event& e, Ev ev) {
    // checkEvent has already confirmed the argument kinds and the port range, so P can index the
    // tables and pairOf() gets a real port.
    const std::int16_t P = i16(e.args[0]);
    const auto Q = static_cast<std::int16_t>(passthrough::pairOf(P));
    requireOnlyNamedPortsChanged(o, {P, Q});
    // A handler may act on its own port or on the pair, whichever event it serves. A call that
    // names a third port would touch somebody else's line.
    for (const Call& call : o.calls)
        for (const std::int16_t port : call.ports)
            FUZZ_REQUIRE(port == P || port == Q, "%s on port %d: operation %d named port %d", o.what, P,
                         static_cast<int>(call.op), port);
    // Only an R2 signal may write lines tagged with the pair's port. For the other events even a
    // line about an action on the pair has to carry P.
    for (const LogLine& line : o.lines)
        FUZZ_REQUIRE(line.tag == P || (ev == Ev::OnR2Received && line.tag == Q),
                     "%s on port %d: line tagged %d", o.what, P, line.tag);
    // Each of these three tables has a single event that may write it, so for all other events the
    // named ports are held to their old values too.
    if (ev != Ev::OnR2Received) requireTableUnchanged(o, &PortTables::nFlagSaida, "nFlagSaida");
    if (ev != Ev::OnCallerID) requireTableUnchanged(o, &PortTables::sNumeroA, "sNumeroA");
    if (ev != Ev::OnE1StateChange) requireTableUnchanged(o, &PortTables::sNumeroB, "sNumeroB");
    switch (ev) {
        case Ev::OnAfterPickup:
        case Ev::OnCalling:
        case Ev::OnPlayStop:
        case Ev::OnBusyDetected:
        case Ev::OnFaxDetected:
            // These five events may clear the pair's ring counter but not set it to another value.
            // P's own counter is judged in the event's case below, and in the default branch no
            // counter may move at all.
            FUZZ_REQUIRE(o.before.nContaToques[Q] == o.after.nContaToques[Q] || o.after.nContaToques[Q] == 0,
                         "%s: ring counter of the pair changed", o.what);
            break;
        default:
            requireTableUnchanged(o, &PortTables::nContaToques, "nContaToques");
    }

    switch (ev) {
        case Ev::OnCallerID: {
            o.requireNoCalls();
            o.requireLines(1);
            o.requireLineStart(0, P, "Número de A recebido: ");
            const auto& number = std::get<std::u16string>(e.args[1]);
            // The stored number must equal the event's text after the same narrowing. The log line
            // is checked only up to the number.
            FUZZ_REQUIRE(o.after.sNumeroA[P] == telephony::toNarrow(number), "%s: A-number not stored",
                         o.what);
            break;
        }
        case Ev::OnE1StateChange:
            // Only the state that announces a B-number makes the handler act. Any other state must
            // pass without a call or a log line.
            if (i16(e.args[1]) != telephony::kE1StateBNumber) {
                o.requireNoCalls();
                o.requireLines(0);
                break;
            }
            // When fetching the number fails, the old B-number has to stay and nothing may be
            // logged, so a failed call cannot leave a half-done update.
            if (o.raised) {
                o.requireLines(0);
                requireTableUnchanged(o, &PortTables::sNumeroB, "sNumeroB");
                break;
            }
            o.requireLines(1);
            o.requireLineStart(0, P, "Número de B recebido: ");
            FUZZ_REQUIRE(o.after.sNumeroB[P] == telephony::toNarrow(std::get<std::u16string>(
                                                    o.lastCall(Op::GetBNumber)->answer)),
                         "%s: B-number not stored", o.what);
            break;
        case Ev::OnRingDetected:
            // This line is required before looking at raised, because the handler writes it ahead
            // of the pickup that can fail.
            o.requireLine(0, P, "OnRingDetected");
            if (o.raised) break;
            o.requireLines(2);
            o.requireLineStart(1, P, "Pickup - ");
            break;
        case Ev::OnAfterPickup:
            o.requireLine(0, P, "OnAfterPickup");
            // Clearing the counter must happen even when a later operation fails, so it is checked
            // before the raised test.
            FUZZ_REQUIRE(o.after.nContaToques[P] == 0, "%s: ring counter not cleared", o.what);
            // A port whose pass-through flag is set gets no announcement: the handler stops after
            // its first line and calls nothing.
            if (o.before.nFlagSaida[P] != 0) {
                o.requireNoCalls();
                o.requireLines(1);
                break;
            }
            if (o.raised) break;
            o.requireLines(2);
            o.requireLineStart(1, P, "PlayFile - ");
            FUZZ_REQUIRE(endsWith(o.lines[1].text, " arquivo: /opt/kelthar/Mensagem.wav"),
                         "%s: announcement path missing", o.what);
            break;
        case Ev::OnPlayStop: {
            if (passthrough::isPabxSide(P)) {
                o.requireNoCalls();
                o.requireLines(0);
                break;
            }
            const std::int16_t status = i16(e.args[1]);
            // Status 0 leads on to dialling, while every other status releases the port. Status 3
            // differs from the remaining ones only in the text of the first line.
            if (status == 0) {
                o.requireLine(0, P, "OnPlayStop - Finalizou a reprodução da mensagem com sucesso");
                if (o.raised) break;
                o.requireLineStart(1, P, "MakeCall - Número Discado: ");
                // A non-zero answer from MakeCall is a refused call, not an outright failure: it
                // adds a third line and leaves raised untouched.
                const bool failed = i16(o.lastCall(Op::MakeCall)->answer) != 0;
                o.requireLines(failed ? 3 : 2);
                if (failed) o.requireLineStart(2, P, "MakeCall - ");
                break;
            }
            o.requireLine(0, P,
                          status == 3 ? "OnPlayStop - Reprodução da frase foi interrompida por fax ou ocupado"
                                      : "OnPlayStop - Erro ao finalizar reprodução da mensagem");
            if (o.raised) break;
            // requireRelease() checks the lines from index 1 and returns their number, which gives
            // the total: 1 + 3 = 4 when a file was playing, 1 + 2 = 3 when not.
            o.requireLines(1 + o.requireRelease(1, P));
            break;
        }
        case Ev::OnAfterMakeCall: {
            // Bridging needs both the value 5 and a port on the PABX side. Then exactly one call
            // is allowed and it must be LocalBridgeConnect; in all other cases there may be no
            // call.
            const bool bridges = i16(e.args[1]) == 5 && passthrough::isPabxSide(P);
            const Call* bridge = o.lastCall(Op::LocalBridgeConnect);
            FUZZ_REQUIRE(o.calls.size() == (bridges ? 1u : 0u) && (!bridges || bridge), "%s: bridged %s",
                         o.what, bridges ? "nothing" : "a pair");
            // The bridge is attempted before the handler logs, so an outright failure leaves no
            // line at all.
            if (o.raised) {
                o.requireLines(0);
                break;
            }
            o.requireLines(1);
            o.requireLineStart(0, P, "OnAfterMakeCall -> ");
            break;
        }
        case Ev::OnCallStateChange:
            o.requireNoCalls();
            o.requireLines(1);
            o.requireLineStart(0, P, "OnCallStateChange - ");
            break;
        case Ev::OnR2Received: {
            const std::int16_t signal = i16(e.args[1]);
            // The signal line and the note for a seizure or an idle come before any operation, so
            // they are required even when a later call failed.
            o.requireLine(0, P, "R2--------------- - " + std::to_string(signal));
            if (signal == telephony::R2_SEIZURE) o.requireLine(1, P, "Entrou R2_SEIZURE");
            if (signal == telephony::R2_IDLE) o.requireLine(1, P, "R2_IDLE");
            if (o.raised) break;
            // A seizure sets flags only when it arrives on the PABX side, and an idle releases
            // only a port whose flag was set before. Otherwise the flags must stay as they were.
            const bool seizure = signal == telephony::R2_SEIZURE && passthrough::isPabxSide(P);
            const bool release = signal == telephony::R2_IDLE && o.before.nFlagSaida[P] != 0;
            if (seizure) {
                FUZZ_REQUIRE(o.after.nFlagSaida[P] == 1 && o.after.nFlagSaida[Q] == 1,
                             "%s: seizure set no flags", o.what);
                // Looked for at the end because the number of lines between the seizure note and
                // this one is not fixed here.
                o.requireLine(o.lines.size() - 1, P, "nFlagSaida[Port] := 1");
            } else if (release) {
                // An idle clears the flag of the port it arrived on and nothing else. The pair
                // keeps its own value.
                FUZZ_REQUIRE(o.after.nFlagSaida[P] == 0 && o.after.nFlagSaida[Q] == o.before.nFlagSaida[Q],
                             "%s: idle did not release port %d alone", o.what, P);
            } else {
                FUZZ_REQUIRE(o.after.nFlagSaida == o.before.nFlagSaida, "%s: flags changed", o.what);
                o.requireLines(signal == telephony::R2_SEIZURE || signal == telephony::R2_IDLE ? 2 : 1);
            }
            // Repetition: a port that passes through sends what it received on its pair, last.
            const bool repeats = o.after.nFlagSaida[P] != 0;
            const Call* last = o.calls.empty() ? nullptr : &o.calls.back();
            const bool repeated = last && last->op == Op::SendR2Signal &&
                                  last->ports == std::initializer_list<std::int16_t>{Q} &&
                                  last->signal == signal;
            FUZZ_REQUIRE(repeats == repeated, "%s: signal %d %s on the pair", o.what, signal,
                         repeats ? "not repeated" : "repeated");
            break;
        }
        case Ev::OnBusyDetected:
        case Ev::OnFaxDetected:
            o.requireLine(0, P, ev == Ev::OnBusyDetected ? "OnBusyDetected" : "OnFaxDetected");
            if (o.raised) break;
            o.requireLines(1 + o.requireRelease(1, P));
            break;
        case Ev::OnCalling: {
            // With 4 rings counted before, the counter must become 5 and the line must read
            // "OnCalling 5º toque(s)...". The counter is checked ahead of raised, so it has to
            // rise even if the hang-up then fails.
            const std::int32_t n = o.before.nContaToques[P] + 1;
            FUZZ_REQUIRE(o.after.nContaToques[P] == n, "%s: ring counter not raised by one", o.what);
            o.requireLine(0, P, "OnCalling " + std::to_string(n) + "º toque(s)...");
            // Below the limit the ring is only counted. From the limit on, the handler also logs
            // that nobody answered and hangs up, which makes three lines.
            if (n < passthrough::kNoAnswerRings) {
                o.requireNoCalls();
                o.requireLines(1);
                break;
            }
            if (o.raised) break;
            o.requireLines(3);
            o.requireLine(1, P, "Destino não atendeu...");
            o.requireLineStart(2, P, "Hangup - ");
            break;
        }
        default:
            break;
    }
}

// A card's note about its line reaches no handler: nothing is called and no table changes. Only a dropped call
// is logged, on its port; a malformed note is logged as refused.
void checkLineNote(const Outcome& o, const telephony::LineNoteInfo& note, const telephony::Event& e) {
    o.requireNoCalls();
    requireOnlyNamedPortsChanged(o, {});
    // The order matters: the port is read only once wellFormed() has accepted the arguments,
    // otherwise i16() could throw on a text or a missing value.
    if (!wellFormed(note, e) || !passthrough::isPort(i16(e.args[0]))) {
        o.requireLines(1);
        FUZZ_REQUIRE(o.lines[0].tag == 0 && o.lines[0].text.find(" ignorada") != std::string::npos,
                     "refused note %d: line [%s]", e.dispId, o.lines[0].text.c_str());
        return;
    }
    if (note.id == telephony::LineNote::CallDropped) {
        o.requireLines(1);
        o.requireLineStart(0, i16(e.args[0]), "Chamada derrubada pelo R2: ");
        return;
    }
    o.requireLines(0);
}

void checkEvent(const Outcome& o, const telephony::Event& e) {
    // Line notes are looked up first, so an id found there is judged by the note rules and does
    // not reach the event table.
    if (const telephony::LineNoteInfo* note = telephony::findLineNote(e.dispId)) return checkLineNote(o, *note, e);
    const telephony::EventInfo* info = telephony::findEvent(e.dispId);
    // An event is refused when its id is unknown, its arguments have the wrong count or kinds, or
    // its port is out of range. The tests run in that order because each relies on the one before
    // it.
    const bool refused =
        !info || !wellFormed(*info, e) || (info->firstIsPort && !passthrough::isPort(i16(e.args[0])));
    if (refused) {
        o.requireNoCalls();
        o.requireLines(1);
        FUZZ_REQUIRE(o.lines[0].tag == 0 && o.lines[0].text.find(" ignorado") != std::string::npos,
                     "refused event %d: line [%s]", e.dispId, o.lines[0].text.c_str());
        requireOnlyNamedPortsChanged(o, {});
        return;
    }
    // Handled apart from the port events because the first argument is a card number, not a port:
    // the line is untagged and no table entry belongs to it. For card 2 the line is "Placa 2"
    // followed by the alarm text.
    if (info->id == Ev::OnE1Alarm) {
        o.requireNoCalls();
        requireOnlyNamedPortsChanged(o, {});
        const std::string text = alarmText(i16(e.args[2]), i16(e.args[3]));
        if (text.empty()) {
            o.requireLines(0);
        } else {
            o.requireLines(1);
            o.requireLine(0, 0, "Placa " + std::to_string(i16(e.args[0])) + text);
        }
        return;
    }
    checkPortEvent(o, e, info->id);
}

// Start-up and close name only ports the component counts, up to 60, in their calls and their lines; the
// close also the ports start-up set up (`setUp`), whatever the count says then.
void requireCountedPorts(const Outcome& o, std::int32_t setUp = 0) {
    std::int32_t counted = setUp;
    std::int32_t most = setUp;
    for (const Call& call : o.calls) {
        // The limit follows the latest successful count but does not fall below setUp. With setUp
        // 8, an answer of 4 keeps the limit at 8, and an answer of 100 is cut to 60.
        if (call.op == Op::GetPortsCount && !call.raised)
            counted = std::max(setUp, std::min<std::int32_t>(i16(call.answer), kPorts));
        most = std::max(most, counted);
        for (const std::int16_t port : call.ports)
            FUZZ_REQUIRE(port >= 1 && port <= counted, "%s: operation %d named port %d of %d", o.what,
                         static_cast<int>(call.op), port, counted);
    }
    // Lines are not matched to the calls around them, so they are held to the highest limit
    // reached during the record, not to the one in force when they were written.
    for (const LogLine& line : o.lines)
        FUZZ_REQUIRE(line.tag <= most, "%s: line tagged %d of %d ports", o.what, line.tag, most);
}

void checkFormCreate(const Outcome& o) {
    requireCountedPorts(o);
    requireTableUnchanged(o, &PortTables::nContaToques, "nContaToques");
    requireTableUnchanged(o, &PortTables::sNumeroA, "sNumeroA");
    requireTableUnchanged(o, &PortTables::sNumeroB, "sNumeroB");
    // Start-up may clear flags or leave them, even when it breaks off halfway, but it must not set
    // one.
    for (std::int32_t p = 1; p <= kPorts; ++p)
        FUZZ_REQUIRE(o.after.nFlagSaida[p] == o.before.nFlagSaida[p] || o.after.nFlagSaida[p] == 0,
                     "start-up set the flag of port %d", p);
    // Checked ahead of raised, because once the first call has succeeded its version line must be
    // there whatever fails later.
    if (!o.calls.empty() && !o.calls[0].raised) o.requireLineStart(0, 0, "Versão DLL -> ");
    if (o.raised) return;
    o.requireLineStart(1, 0, "Versão OCX -> ");
    o.requireLineStart(2, 0, "StartOmbrelLib - Iniciou OmbrelLib - ");
    // A non-zero answer ends start-up early: the two version lines and the start line are then the
    // whole log.
    if (i16(o.lastCall(Op::StartOmbrelLib)->answer) != 0) {
        o.requireLines(3);
        return;
    }
    o.requireLineStart(3, 0, "Número Total de Placas: ");
    o.requireLineStart(4, 0, "Número Total de Portas: ");
    // Only the ports actually served must have their flag cleared. A count of 70 is cut to 60, and
    // a zero or negative count leaves nothing to check.
    const std::int32_t served = std::min<std::int32_t>(i16(o.lastCall(Op::GetPortsCount)->answer), kPorts);
    for (std::int32_t p = 1; p <= served; ++p)
        FUZZ_REQUIRE(o.after.nFlagSaida[p] == 0, "start-up left the flag of port %d at %d", p,
                     o.after.nFlagSaida[p]);
}

void checkFormClose(const Outcome& o, std::int32_t portsSetUp) {
    requireCountedPorts(o, portsSetUp);
    requireTableUnchanged(o, &PortTables::nFlagSaida, "nFlagSaida");
    requireTableUnchanged(o, &PortTables::sNumeroA, "sNumeroA");
    requireTableUnchanged(o, &PortTables::sNumeroB, "sNumeroB");
    for (std::int32_t p = 1; p <= kPorts; ++p)
        FUZZ_REQUIRE(o.after.nContaToques[p] == o.before.nContaToques[p] || o.after.nContaToques[p] == 0,
                     "close changed the ring counter of port %d", p);
    // Whatever fails on the way, every counted port's E1 thread is destroyed and the library shut down once;
    // the ports start-up set up are released even when the count fails or answers fewer.
    std::int32_t served = portsSetUp;
    // Close must begin with the port count; at() throws if it made no call. With 8 ports set up, a
    // failed count or an answer of 4 leaves served at 8, while an answer of 30 raises it to 30.
    if (const Call& count = o.calls.at(0); count.op == Op::GetPortsCount && !count.raised)
        served = std::max(served, std::min<std::int32_t>(i16(count.answer), kPorts));
    std::vector<std::int16_t> destroyed;
    int shutdowns = 0;
    // Calls that failed outright are counted too: what matters is that the close tried every port
    // and the shutdown.
    for (const Call& call : o.calls) {
        if (call.op == Op::DestroyE1Thread) destroyed.push_back(call.ports.ports[0]);
        if (call.op == Op::ShutDownOmbrelLib) ++shutdowns;
    }
    FUZZ_REQUIRE(shutdowns == 1, "close shut the library down %d times", shutdowns);
    FUZZ_REQUIRE(destroyed.size() == static_cast<std::size_t>(std::max(served, 0)),
                 "close destroyed %zu E1 threads of %d ports", destroyed.size(), served);
    // Together with the size check above, this proves that ports 1 to served were each destroyed
    // exactly once, in rising order.
    for (std::size_t i = 0; i < destroyed.size(); ++i)
        FUZZ_REQUIRE(destroyed[i] == static_cast<std::int16_t>(i + 1), "close destroyed port %d out of order",
                     destroyed[i]);
    if (o.raised) return;
    o.requireLineStart(o.lines.size() - 1, 0, "ShutDownOmbrelLib - Finalizou OmbrelLib - ");
    for (std::int32_t p = 1; p <= served; ++p)
        FUZZ_REQUIRE(o.after.nContaToques[p] == 0, "close left the ring counter of port %d", p);
}

// KELTHAR_FUZZ_VERBOSE=1 writes each record's log lines to standard error, to follow an input by hand.
bool verbose() {
    // Read once per process. Only the variable's presence is tested, so any value switches the
    // output on.
    static const bool on = std::getenv("KELTHAR_FUZZ_VERBOSE") != nullptr;
    return on;
}

void handle(Run& run, const FuzzRecord& record) {
    // Answers, calls, lines and reports belong to one record and are reset here. The tables, the
    // shadow and portsSetUp carry over, so later records run on the state earlier ones left.
    run.component.answerWith(record.answers);
    run.component.calls.clear();
    run.log.raw.clear();
    run.reports = 0;
    const PortTables& before = run.shadow;

    const char* what = "event";
    if (record.kind == kFormCreateRecord) {
        what = "FormCreate";
        run.program.FormCreate(kDefaultANumber);  // a failure is reported; the window opens all the same
    } else if (record.kind == kFormCloseRecord) {
        what = "FormClose";
        run.program.FormClose();
    } else {
        // An unknown id keeps the general name "event". The name goes to %s later, so names in the
        // event table must end in a null.
        if (const auto* info = telephony::findEvent(record.event.dispId)) what = info->name.data();
        // The event is posted and taken back at once, so it crosses the real queue and is handled
        // before the next record is read.
        run.component.host().post(record.event);
        auto item = run.program.queue.take();
        FUZZ_REQUIRE(item && std::holds_alternative<telephony::Event>(*item),
                     "the host queue lost the event");
        run.program.deliver(std::get<telephony::Event>(*item));
    }

    // Checked before anything else reads the tables, so a write outside them is reported as such
    // and not as a wrong value.
    run.guarded.requireIntact();
    Outcome o{what, {}, run.component.calls, before, run.guarded.tables};
    for (const std::string& line : run.log.raw) o.lines.push_back(splitLogLine(line));
    // Printed ahead of the remaining checks, so the lines of a record that fails one of them are
    // still shown.
    if (verbose()) {
        std::fprintf(stderr, "-- %s: %zu operations\n", what, o.calls.size());
        for (const std::string& line : run.log.raw) std::fprintf(stderr, "%s\n", line.c_str());
    }
    int raised = 0;
    for (const Call& call : o.calls) raised += call.raised ? 1 : 0;
    o.raised = raised > 0;
    // Each outright failure must reach the report callback exactly once, so one swallowed and one
    // reported twice both show up here.
    FUZZ_REQUIRE(run.reports == raised, "%s: %d outright failures, %d reported", what, raised, run.reports);

    if (record.kind == kFormCreateRecord) {
        checkFormCreate(o);
        // Takes the highest port handed to CreateE1Thread, including calls that failed. The
        // maximum holds across repeated start-ups: 30 ports and then 8 leave it at 30 until the
        // next close.
        for (const Call& call : o.calls)
            if (call.op == Op::CreateE1Thread)
                run.portsSetUp = std::max<std::int32_t>(run.portsSetUp, call.ports.ports[0]);
    } else if (record.kind == kFormCloseRecord) {
        checkFormClose(o, run.portsSetUp);
        run.portsSetUp = 0;
    } else
        checkEvent(o, record.event);
    // Must come last, because the Outcome's before refers to the shadow and would otherwise show
    // the new state.
    run.syncShadow();
}

}  // namespace
}  // namespace kelthar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelthar;
    // A new Run for each input keeps tables, queue and component state from leaking into the next,
    // so a finding replays from its own bytes alone.
    auto run = std::make_unique<fuzz::Run>();
    static std::vector<fuzz::FuzzedComponent::Call> calls;  // kept from input to input: no regrowing
    run->component.calls.swap(calls);
    run->program.log.setSink(&run->log);
    // The component must be hosted before the first record, since handle() posts events through
    // the component's host.
    run->program.hostComponent();

    // Start-up and close make some 600 operation calls each: past a few of them an input only gets slower.
    int windowRecords = 0;
    fuzz::ByteReader in(data, size);
    while (!in.empty()) {
        const fuzz::FuzzRecord record = fuzz::readRecord(in);
        const bool window = record.kind == fuzz::kFormCreateRecord || record.kind == fuzz::kFormCloseRecord;
        // A skipped record has already been read, so the bytes after it are still split at the
        // right places. Port events go on being handled after the limit.
        if (window && ++windowRecords > fuzz::kMaxWindowRecords) continue;
        fuzz::handle(*run, record);
        fuzz::eventCount().add();
    }

    // Hands the grown list back before the Run is destroyed. clear() then drops the entries but
    // keeps the capacity, so the next input starts with an empty list.
    run->component.calls.swap(calls);
    calls.clear();
    return 0;
}
