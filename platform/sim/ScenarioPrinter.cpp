// Writes statements back as scenario lines. Times are written in milliseconds, and a plan's options only
// where they differ from what the parser starts from, so the text reads back to equal statements.
#include <sstream>

#include "platform/Tokenizer.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/ScenarioWords.h"
#include "platform/sim/World.h"
#include "telephony/Alarms.h"

namespace kelthar::sim {

namespace {

// Joins the lambdas it inherits from into one overload set, so that std::visit picks the one that
// takes the statement's type.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas it is given.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string ms(std::int64_t value) {
    return std::to_string(value) + "ms";
}

// The side a port's far end is on, as written before the port.
std::string_view sideOfPort(int port) {
    // Ports are numbered across both spans: the first kPortsPerSpan are on the network's side, the
    // rest on the PABX's.
    return words::wordOf(words::kSides, port <= World::kPortsPerSpan ? Side::Network : Side::Pabx);
}

// The options of a plan, each with its leading blank; a caller's and an answering side's differ.
std::string planOptions(const CallPlan& plan, bool caller) {
    // A plan with nothing set is the reference, so a changed default in CallPlan carries over to
    // what is left out here.
    const CallPlan defaults;
    std::ostringstream out;
    // Rings belong to the side that answers, so a caller's are left out even when they differ.
    if (!caller && plan.rings != defaults.rings) out << " toques " << plan.rings;
    if (plan.speech.toneHz > 0) out << " fala tom " << static_cast<long>(plan.speech.toneHz);
    if (!plan.speech.clip.empty()) out << " fala wav " << platform::quoteWord(plan.speech.clip);
    if (plan.clearAfterMs != defaults.clearAfterMs) out << " desliga " << ms(plan.clearAfterMs);
    // Giving up and the fax flag belong to the caller, so an answering plan's are left out.
    if (caller && plan.giveUpMs != defaults.giveUpMs) out << " desiste " << ms(plan.giveUpMs);
    if (caller && plan.faxCaller) out << " fax";
    return out.str();
}

// Gives the line without its line break. Each type of statement needs its own lambda below: one
// without a match does not compile.
std::string line(const Statement& statement) {
    std::ostringstream out;
    std::visit(Overloaded{
                   [&](const statement::Plan& s) {
                       // A plan with no number is written with the word padrao in the number's
                       // place, so the line keeps the same count of words.
                       out << words::wordOf(words::kSides, s.side) << ' '
                           << (s.number.empty() ? "padrao" : s.number) << ' '
                           << words::wordOf(words::kBehaviours, s.plan.answer) << planOptions(s.plan, false);
                   },
                   [&](const statement::Digits& s) {
                       out << "digitos " << words::wordOf(words::kSides, s.side) << ' ' << s.count;
                   },
                   [&](const statement::Listen& s) { out << "ouvir " << s.hz; },
                   [&](const statement::StartTraffic& s) {
                       out << "trafego " << s.options.limit << " por-minuto "
                           << static_cast<long>(s.options.callsPerMinute) << " semente " << s.options.seed
                           << " alarmes-por-hora " << static_cast<long>(s.options.alarmsPerHour);
                       // A negative limit means none and is left out. This one is written in whole
                       // seconds without a unit: 20000 gives "conversa-ate 20".
                       if (s.options.talkMaxMs >= 0) out << " conversa-ate " << s.options.talkMaxMs / 1000;
                   },
                   [&](const statement::CloseWhenDone&) { out << "fecha-no-fim"; },
                   [&](const statement::Call& s) {
                       // The called number comes before the caller's: at 1500 ms, port 1 calling
                       // 2001 from 1130000000 gives "em 1500ms rede 1 chama 2001 de 1130000000",
                       // then the plan's options.
                       out << "em " << ms(s.atMs) << ' ' << sideOfPort(s.port) << ' ' << s.port << " chama "
                           << s.dnis << " de " << s.ani << planOptions(s.plan, true);
                   },
                   [&](const statement::Clear& s) {
                       out << "em " << ms(s.atMs) << ' ' << sideOfPort(s.port) << ' ' << s.port << " desliga";
                   },
                   [&](const statement::Service& s) {
                       out << "em " << ms(s.atMs) << ' ' << sideOfPort(s.port) << ' ' << s.port << ' '
                           << words::wordOf(words::kService, s.inService);
                   },
                   [&](const statement::Window& s) {
                       out << "em " << ms(s.atMs) << ' ' << words::wordOf(words::kWindowActions, s.action);
                   },
                   [&](const statement::Alarm& s) {
                       // The alarm is written by the name findAlarm() finds for its code, not by
                       // the number.
                       out << "em " << ms(s.atMs) << " alarme " << s.card << ' '
                           << telephony::findAlarm(static_cast<std::int16_t>(s.code))->name << ' '
                           << words::wordOf(words::kAlarmStates, s.on);
                   },
               },
               statement);
    return out.str();
}

}  // namespace

// Keeps the statements in their order and ends each with a line break, the last one too. A
// scenario with no statements gives an empty string.
std::string printScenario(const Scenario& scenario) {
    std::string out;
    for (const auto& statement : scenario.statements) out += line(statement) + '\n';
    return out;
}

}  // namespace kelthar::sim
