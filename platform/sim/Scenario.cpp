/*
 * Turns a scenario text, one statement per line, into closures that later act on a World. Each
 * line is cut into words and wrapped in a Line, whose cursor the Parser moves along while the
 * first word picks the statement. Parsing touches no world: it fills a list of settings and a list
 * of timed steps, and a mistake throws a runtime_error, with file and line for anything wrong in
 * the text. apply() then runs the settings at once, in file order, and schedules the steps after
 * them.
 */
#include "platform/sim/Scenario.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/sim/CallPlan.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/Traffic.h"
#include "platform/sim/World.h"
#include "telephony/Alarms.h"

namespace kelthar::sim {

namespace {

// "1, 2, ... ou escorregamento, remoto, ...": what an alarm's code may be written as.
std::string alarmChoices() {
    std::string codes, names;
    for (const auto& alarm : telephony::kAlarms) {
        // Compares addresses to find the last entry, so the loop must go by reference; a copy
        // would never match. Codes 1 and 2 named a and b give "1, 2 ou a, b".
        const bool last = &alarm == &telephony::kAlarms.back();
        const std::string_view separator = last ? "" : ", ";
        codes.append(std::to_string(alarm.code)).append(separator);
        names.append(alarm.name).append(separator);
    }
    return codes + " ou " + names;
}

// Call plans keep times in int milliseconds (24 days); a longer time waits as long as that.
int clampToInt(std::int64_t ms) {
    // Only the upper end needs a limit, as duration() returns nothing negative: 30 days,
    // 2,592,000,000 ms, becomes 2,147,483,647.
    return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

// One line being read: its words, a cursor, and errors that name the file and the line.
class Line {
public:
    Line(std::string name, int number, std::vector<std::string> words)
        : name_(std::move(name)), number_(number), words_(std::move(words)) {}

    // Being noreturn, it lets callers go on after a check without a return of their own.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(name_ + ":" + std::to_string(number_) + ": " + what);
    }
    int number() const { return number_; }
    bool done() const { return next_ == words_.size(); }
    // Callers must check done() first; there is no word to return past the end.
    const std::string& peek() const { return words_[next_]; }
    std::string take(const std::string& what) {
        if (done()) fail("falta " + what);
        return words_[next_++];
    }
    // For optional or fixed words: the cursor moves only on a match, so a refused word is still
    // there for the next take().
    bool accept(std::string_view word) {
        if (done() || words_[next_] != word) return false;
        ++next_;
        return true;
    }
    // Needed by statements with a fixed number of words; those that end in options read until
    // done() and reject unknown words themselves.
    void end() {
        if (!done()) fail("sobra \"" + peek() + "\" no fim da linha");
    }

    long integer(const std::string& what, long low, long high) {
        const std::string word = take(what);
        long value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be a number: "12a" stops at the a and is refused, and so is "+5",
        // since from_chars takes no plus sign. Both limits are allowed values.
        if (error != std::errc{} || end != word.data() + word.size() || value < low || value > high)
            fail(what + " inválido: " + word + " (esperado de " + std::to_string(low) + " a " +
                 std::to_string(high) + ")");
        return value;
    }

    // 500ms, 2s, 1.5s, 3min
    std::int64_t duration(const std::string& what) {
        const std::string word = take(what);
        std::size_t unitAt = 0;
        while (unitAt < word.size() &&
               (std::isdigit(static_cast<unsigned char>(word[unitAt])) || word[unitAt] == '.'))
            ++unitAt;
        const std::string number = word.substr(0, unitAt), unit = word.substr(unitAt);
        // -1 marks an unknown unit, and a missing one as well: "500" leaves an empty unit and is
        // refused.
        const double scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "min" ? 60'000 : -1;
        double value = -1;
        try {
            std::size_t used = 0;
            value = number.empty() ? -1 : std::stod(number, &used);
            // stod stops at the first character it can't use: "1.2.3s" reads 1.2 from three of
            // five characters, so it is refused. A lone "." throws instead and ends the same way.
            if (used != number.size()) value = -1;
        } catch (const std::exception&) {
            value = -1;
        }
        // A year at most: longer times say nothing a run could reach, and would not fit the clock.
        constexpr double kMaxMs = 366.0 * 24 * 3600 * 1000;
        if (scale < 0 || value < 0 || !(value * scale <= kMaxMs))
            fail(what + " inválido: " + word + " (use por exemplo 500ms, 2s, 1.5s ou 3min; até 366 dias)");
        // Adding a half rounds to the nearest millisecond: 1.0006s is 1000.6, then 1001.1, stored
        // as 1001.
        return static_cast<std::int64_t>(value * scale + 0.5);
    }

    std::string phoneNumber(const std::string& what) {
        const std::string word = take(what);
        // An empty word is possible, since "" in quotes counts as a word. The number stays text,
        // which keeps leading zeros.
        if (word.empty() || word.size() > 20 ||
            !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); }))
            fail(what + " inválido: " + word + " (só dígitos, até 20)");
        return word;
    }

private:
    std::string name_;
    int number_;
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

// Splits a line at white space. A # outside quotes starts a remark, even in the middle of a word,
// while inside quotes both # and spaces are kept: wav "my file.wav" # x gives two words. A quote
// counts only at the start of a word, and there is no escape for one inside.
std::vector<std::string> words(const std::string& text, const std::string& name, int number) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos)
                throw std::runtime_error(name + ":" + std::to_string(number) + ": aspas sem fim");
            // The quotes are dropped, and an empty pair still yields a word, so a missing argument
            // and an empty one stay different.
            out.push_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            std::size_t end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   text[end] != '#')
                ++end;
            out.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

class Parser {
public:
    Parser(std::string name, std::filesystem::path folder)
        : name_(std::move(name)), folder_(std::move(folder)) {}

    void parse(std::istream& in) {
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            // Blank and remark lines are counted too, so the number in an error matches the file.
            ++number;
            Line line(name_, number, words(text, name_, number));
            if (!line.done()) statement(line);
        }
    }

    Scenario scenario;

private:
    static std::optional<Side> side(std::string_view word) {
        if (word == "rede") return Side::Network;
        if (word == "pabx") return Side::Pabx;
        return std::nullopt;
    }

    void statement(Line& line) {
        const std::string first = line.take("um comando");
        // A statement that opens with a side is a plan; the same words after "em" go through
        // step() instead.
        if (auto s = side(first)) return planSetting(line, *s);
        if (first == "digitos") return digits(line);
        if (first == "ouvir") {
            const double hz = static_cast<double>(line.integer("frequência", 50, 3900));
            line.end();
            // Captured by value, like the other settings, because the line is gone by the time the
            // closure runs.
            scenario.settings.push_back([hz](World& world) { world.listenFor(hz); });
            return;
        }
        if (first == "em") return step(line);
        if (first == "trafego") return traffic(line);
        if (first == "fecha-no-fim") {
            line.end();
            scenario.settings.push_back([](World& world) { world.setCloseWhenDone(true); });
            return;
        }
        line.fail("comando desconhecido: " + first +
                  " (esperado rede, pabx, digitos, ouvir, trafego, fecha-no-fim ou em)");
    }

    // rede|pabx NUMERO|padrao COMPORTAMENTO [opções]
    void planSetting(Line& line, Side s) {
        // An empty number stands for "padrao"; phoneNumber() never returns one, so the two can't
        // be confused.
        const std::string number = line.accept("padrao") ? std::string() : line.phoneNumber("número chamado");
        CallPlan plan;
        const std::string behaviour =
            line.take("o comportamento (atende, ocupado, recusa, nao-atende ou fax)");
        static const std::map<std::string, CallPlan::Answer> kBehaviours{
            {"atende", CallPlan::Answer::AfterRings}, {"ocupado", CallPlan::Answer::Busy},
            {"recusa", CallPlan::Answer::Reject},     {"nao-atende", CallPlan::Answer::Never},
            {"fax", CallPlan::Answer::Fax},
        };
        auto it = kBehaviours.find(behaviour);
        if (it == kBehaviours.end())
            line.fail("comportamento desconhecido: " + behaviour +
                      " (esperado atende, ocupado, recusa, nao-atende ou fax)");
        plan.answer = it->second;
        // False refuses the options that only a caller has, desiste and fax.
        options(line, plan, false);
        // A plan that speaks a tone also registers its frequency, so that far ends can measure
        // that tone when it reaches them.
        scenario.settings.push_back([s, number, plan](World& world) {
            if (number.empty())
                world.setDefaultPlan(s, plan);
            else
                world.setPlan(s, number, plan);
            if (plan.speech.toneHz > 0) world.listenFor(plan.speech.toneHz);
        });
    }

    void options(Line& line, CallPlan& plan, bool caller) {
        // Reads to the end of the line, so callers need no end(). Repeating an option overwrites
        // it: "toques 2 toques 4" leaves 4 rings.
        while (!line.done()) {
            const std::string option = line.take("uma opção");
            if (option == "toques" && !caller) {
                plan.rings = static_cast<int>(line.integer("número de toques", 0, 50));
            } else if (option == "fala") {
                const std::string kind = line.take("tom ou wav depois de fala");
                if (kind == "tom") {
                    plan.speech.toneHz = static_cast<double>(line.integer("frequência", 50, 3900));
                } else if (kind == "wav") {
                    std::filesystem::path file = line.take("o arquivo de áudio");
                    // Relative names start from the scenario's folder. Existence is checked here
                    // so that a wrong name is reported with its line; whether the file can be
                    // decoded shows only when a call plays it.
                    if (file.is_relative()) file = folder_ / file;
                    if (!std::filesystem::exists(file))
                        line.fail("arquivo de áudio não encontrado: " + file.string());
                    plan.speech.clip = file.string();
                } else {
                    line.fail("depois de fala vem tom FREQUÊNCIA ou wav ARQUIVO, não " + kind);
                }
            } else if (option == "desliga") {
                plan.clearAfterMs = clampToInt(line.duration("tempo até desligar"));
            } else if (option == "desiste" && caller) {
                plan.giveUpMs = clampToInt(line.duration("tempo até desistir"));
            } else if (option == "fax" && caller) {
                plan.faxCaller = true;
            } else {
                line.fail("opção desconhecida: " + option +
                          (caller ? " (esperado fala, desliga, desiste ou fax)"
                                  : " (esperado toques, fala ou desliga)"));
            }
        }
    }

    // trafego CHAMADAS [por-minuto N] [semente N] [alarmes-por-hora N] [conversa-ate S]
    void traffic(Line& line) {
        TrafficOptions options;
        // Stays 0 unless por-minuto is given, whatever default TrafficOptions has.
        options.callsPerMinute = 0;
        options.limit = line.integer("número de chamadas", 1, 10'000'000);
        while (!line.done()) {
            // The upper limit of semente is the largest 32-bit value, so the cast loses nothing.
            // conversa-ate is written in seconds and kept in milliseconds: 3600 becomes 3,600,000,
            // which fits an int.
            const std::string option = line.take("uma opção");
            if (option == "por-minuto")
                options.callsPerMinute = static_cast<double>(line.integer("chamadas por minuto", 0, 100'000));
            else if (option == "semente")
                options.seed = static_cast<std::uint32_t>(line.integer("semente", 0, 4'294'967'295L));
            else if (option == "alarmes-por-hora")
                options.alarmsPerHour = static_cast<double>(line.integer("alarmes por hora", 0, 100'000));
            else if (option == "conversa-ate")
                options.talkMaxMs = static_cast<int>(line.integer("segundos de conversa", 1, 3600)) * 1000;
            else
                line.fail("opção desconhecida: " + option +
                          " (esperado por-minuto, semente, alarmes-por-hora ou conversa-ate)");
        }
        scenario.settings.push_back([options](World& world) { world.startTraffic(options); });
    }

    void digits(Line& line) {
        const auto s = side(line.take("rede ou pabx"));
        if (!s) line.fail("depois de digitos vem rede ou pabx");
        const int count = static_cast<int>(line.integer("número de dígitos", 1, 20));
        line.end();
        // The optional is captured whole; reading it later is valid because fail() has already
        // thrown for an empty one. The length decides when a far end stops asking for digits.
        scenario.settings.push_back([s, count](World& world) { world.setDnisLength(*s, count); });
    }

    int farPort(Line& line, Side s) {
        const int port = static_cast<int>(line.integer("porta", 1, 60));
        // The side is written although the port implies it, and the two must agree: "rede 35" is
        // refused, as 35 belongs to the PABX.
        if (World::sideOf(port) != s)
            line.fail(
                "a porta " + std::to_string(port) +
                (s == Side::Network ? " não é da rede (portas 1 a 30)" : " não é do PABX (portas 31 a 60)"));
        return port;
    }

    // em TEMPO (rede|pabx PORTA chama|desliga ...) | (alarme PLACA CÓDIGO ativa|limpa)
    void step(Line& line) {
        const std::int64_t at = line.duration("o tempo depois de em");
        const std::string what = line.take("uma ação");
        // Starts with no action; each branch below either fills it or fails, so the push at the
        // end never stores an empty one.
        Scenario::Step step{at, line.number(), {}};
        if (auto s = side(what)) {
            const int port = farPort(line, *s);
            const std::string verb = line.take("chama, desliga, fora-de-servico ou em-servico");
            if (verb == "fora-de-servico" || verb == "em-servico") {
                line.end();
                const bool inService = verb == "em-servico";
                // The far end is looked up when the step runs, since no world exists during
                // parsing.
                step.action = [port, inService](World& world) { world.farEnd(port).setInService(inService); };
            } else if (verb == "desliga") {
                line.end();
                step.action = [port](World& world) { world.farEnd(port).clear(); };
            } else if (verb == "chama") {
                // The text gives the called number first and the caller after "de", the reverse of
                // the order call() takes them in.
                const std::string dnis = line.phoneNumber("número chamado");
                if (!line.accept("de")) line.fail("falta \"de NÚMERO\" depois do número chamado");
                const std::string ani = line.phoneNumber("número de A");
                CallPlan plan;
                options(line, plan, true);
                step.action = [port, dnis, ani, plan](World& world) {
                    // Registered before the call is placed, so the tone is listened for from its
                    // first block.
                    if (plan.speech.toneHz > 0) world.listenFor(plan.speech.toneHz);
                    // A refused call is reported and the scenario goes on.
                    if (!world.farEnd(port).call(ani, dnis, plan))
                        world.report(world.farEnd(port).side(), port,
                                     "não chamou " + dnis + ": linha ocupada");
                };
            } else {
                line.fail("ação desconhecida: " + verb +
                          " (esperado chama, desliga, fora-de-servico ou em-servico)");
            }
        } else if (what == "fecha" || what == "mostra-log") {
            line.end();
            const auto action =
                what == "fecha" ? telephony::UserAction::CloseWindow : telephony::UserAction::DumpLog;
            step.action = [action](World& world) { world.post(action); };
        } else if (what == "alarme") {
            const int card = static_cast<int>(line.integer("placa", 1, World::kSpans));
            const std::string codeWord = line.take("o código do alarme");
            // 0 means not found, so no alarm may use it as its code. The word may be the name or
            // the number, and both lead to the same code.
            int code = 0;
            for (const auto& alarm : telephony::kAlarms)
                if (alarm.name == codeWord || std::to_string(alarm.code) == codeWord) code = alarm.code;
            if (!code) line.fail("alarme desconhecido: " + codeWord + " (" + alarmChoices() + ")");
            const std::string state = line.take("ativa ou limpa");
            if (state != "ativa" && state != "limpa")
                line.fail("depois do código vem ativa ou limpa, não " + state);
            line.end();
            const bool on = state == "ativa";
            step.action = [card, code, on](World& world) { world.setAlarm(card, code, on); };
        } else {
            line.fail("ação desconhecida: " + what + " (esperado rede, pabx, alarme, fecha ou mostra-log)");
        }
        // Kept in file order, not sorted by time; each step's delay is what places it when apply()
        // schedules it.
        scenario.steps.push_back(std::move(step));
    }

    std::string name_;
    std::filesystem::path folder_;
};

}  // namespace

void Scenario::apply(World& world) const {
    for (const auto& setting : settings) setting(world);
    // Times count from the moment apply() is called. The action is copied into the closure, so the
    // Scenario may be destroyed before its steps run, but the world is held by reference and must
    // outlive them.
    for (const auto& step : steps) world.after(step.atMs, [&world, action = step.action] { action(world); });
}

Scenario parseScenario(std::istream& in, const std::string& name, const std::filesystem::path& folder) {
    Parser parser(name, folder);
    parser.parse(in);
    // The explicit move is needed: a member of a local object is not moved by itself on return,
    // and both lists would be copied.
    return std::move(parser.scenario);
}

Scenario loadScenario(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path.string() + ": não foi possível abrir o cenário");
    // For a bare file name the parent path is empty, and relative audio files are then looked for
    // in the current directory.
    return parseScenario(in, path.string(), path.parent_path());
}

}  // namespace kelthar::sim
