// Reads scenario files into statements: each line's first word picks its row in a table of statements,
// whose function reads the rest of the line.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/InputFile.h"
#include "platform/Tokenizer.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/ScenarioWords.h"
#include "platform/sim/World.h"
#include "telephony/Alarms.h"
#include "telephony/TextCodec.h"

namespace kelthar::sim {

namespace {

using Path = std::filesystem::path;
using words::choices;
using words::findRow;
using words::wordsOf;

// "1, 2, ... ou escorregamento, remoto, ...": what an alarm's code may be written as.
std::string alarmChoices() {
    // One pass over the alarm table builds both lists, so the codes and the names come out in the
    // same order.
    std::string codes, names;
    for (const auto& alarm : telephony::kAlarms) {
        // The last row is known by its address, which works only because the loop variable is a
        // reference into the table; a copy would never match and would leave a trailing comma.
        const bool last = &alarm == &telephony::kAlarms.back();
        const std::string_view separator = last ? "" : ", ";
        codes.append(std::to_string(alarm.code)).append(separator);
        names.append(alarm.name).append(separator);
    }
    return codes + " ou " + names;
}

// Call plans keep times in int milliseconds (24 days); a longer time waits as long as that.
int clampToInt(std::int64_t ms) {
    // The comparison is made in 64 bits, before the cast: 30 days is 2,592,000,000 ms and comes
    // back as 2,147,483,647. There is no lower bound because duration(), where the callers get
    // their times, refuses negative ones.
    return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

// One line being read: its words, a cursor, and errors that name the file and the line.
class Line {
public:
    // Stores only the name and the line number. The words come in through read(), so that a
    // tokenizer error can already be reported by fail() with its position.
    Line(std::string name, int number) : name_(std::move(name)), number_(number) {}

    // What is wrong may quote the file's own bytes (a quoted word can hold any, NUL and line breaks
    // included): they are escaped as in the log, so the message is one whole line of text.
    [[noreturn]] void fail(const std::string& what) const {
        // Only the message is escaped; the scenario's name goes in as given. Since this never
        // returns, callers use a value right after the check that fails on it, with no else
        // branch.
        throw std::runtime_error(name_ + ":" + std::to_string(number_) + ": " +
                                 telephony::escapeText(what, telephony::EscapeStyle::LogLine));
    }

    // To be called once, before any other reading. An unclosed quote gets its own wording and
    // other tokenizer errors keep theirs, but both leave here as the same kind of exception as any
    // other mistake in the line.
    void read(std::string_view text) {
        try {
            for (auto& token : platform::tokenize(text)) words_.push_back(std::move(token.value));
        } catch (const platform::TokenError& error) {
            fail(error.kind() == platform::TokenError::Kind::UnclosedQuote ? "aspas sem fim" : error.what());
        }
    }

    bool done() const { return next_ == words_.size(); }
    // Does not check the cursor: call it only when done() is false, as end() does.
    const std::string& peek() const { return words_[next_]; }
    // The argument completes the sentence "falta ..." when the line has run out. The word is
    // returned as a copy, so it stays valid whatever is read next.
    std::string take(const std::string& what) {
        if (done()) fail("falta " + what);
        return words_[next_++];
    }
    // Moves the cursor only on a match. Otherwise the word stays for the next reader: plan() tries
    // padrao first and then reads the same word as a phone number.
    bool accept(std::string_view word) {
        if (done() || words_[next_] != word) return false;
        ++next_;
        return true;
    }
    // For statements of fixed length. Those that take options read until done() instead, so there
    // is nothing left over for this to catch.
    void end() {
        if (!done()) fail("sobra \"" + peek() + "\" no fim da linha");
    }

    // Both bounds are allowed values. They must also fit the type the caller casts to, as the cast
    // itself checks nothing.
    long integer(const std::string& what, long low, long high) {
        const std::string word = take(what);
        long value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The end pointer matters as much as the error: "12x" converts to 12 without error but
        // stops before the x. Numbers too large for a long come back as an error, and so does an
        // empty word.
        if (error != std::errc{} || end != word.data() + word.size() || value < low || value > high)
            fail(what + " inválido: " + word + " (esperado de " + std::to_string(low) + " a " +
                 std::to_string(high) + ")");
        return value;
    }

    // 500ms, 2s, 1.5s, 3min
    std::int64_t duration(const std::string& what) {
        const std::string word = take(what);
        // The number is the leading run of digits and points, and the rest is the unit: "1.5s"
        // splits into "1.5" and "s". A sign is not part of the run, so "-2s" has an empty number
        // and the unit "-2s", and is refused.
        std::size_t unitAt = 0;
        while (unitAt < word.size() &&
               (std::isdigit(static_cast<unsigned char>(word[unitAt])) || word[unitAt] == '.'))
            ++unitAt;
        const std::string_view number(word.data(), unitAt), unit = std::string_view(word).substr(unitAt);
        // -1 marks an unknown unit. A bare "500" has an empty unit and lands here too: there is no
        // default unit.
        const double scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "min" ? 60'000 : -1;
        // A decimal point in every locale: the file reads the same wherever it is run.
        double value = -1;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
        // The split lets through runs such as "1.2.3"; conversion stops at the second point, short
        // of the end, and the value becomes -1 like any other failure.
        if (error != std::errc{} || end != number.data() + number.size()) value = -1;
        // A year at most: longer times say nothing a run could reach, and would not fit the clock.
        constexpr double kMaxMs = 366.0 * 24 * 3600 * 1000;
        // The limit must be checked before the cast below, since converting a double that does not
        // fit the integer type is undefined.
        if (scale < 0 || value < 0 || !(value * scale <= kMaxMs))
            fail(what + " inválido: " + word + " (use por exemplo 500ms, 2s, 1.5s ou 3min; até 366 dias)");
        // Adding a half rounds to the nearest millisecond, which is right only because the value
        // is not negative: 1.0006s is 1000.6 ms, becomes 1001.1 and is cut to 1001.
        return static_cast<std::int64_t>(value * scale + 0.5);
    }

    std::string phoneNumber(const std::string& what) {
        const std::string word = take(what);
        // The number stays text, so leading zeros are kept. The unsigned char parameter is needed
        // because isdigit is undefined for negative char values.
        if (word.empty() || word.size() > 20 ||
            !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); }))
            fail(what + " inválido: " + word + " (só dígitos, até 20)");
        return word;
    }

private:
    std::string name_;
    int number_;
    std::vector<std::string> words_;
    // Index of the next unread word, from 0 up to words_.size(), where the line is done.
    std::size_t next_ = 0;
};

// The options of a call plan: some only for the side that answers, some only for a caller.
struct PlanOption {
    std::string_view word;
    // Which side may use the option; both can be set. The reader is called with the option's word
    // already taken, so it reads only the arguments.
    bool answering, calling;
    void (*read)(Line& line, CallPlan& plan, const Path& folder);
};

void speech(Line& line, CallPlan& plan, const Path& folder) {
    const std::string kind = line.take("tom ou wav depois de fala");
    if (kind == "tom") {
        plan.speech.toneHz = static_cast<double>(line.integer("frequência", 50, 3900));
    } else if (kind == "wav") {
        // The name is kept as written, so that the statement prints back the same. The path joined
        // to the folder serves only to check that the file exists, which reports a missing one
        // with its line number before anything runs.
        const std::string written = line.take("o arquivo de áudio");
        std::filesystem::path file = written;
        if (file.is_relative()) file = folder / file;
        if (!std::filesystem::exists(file)) line.fail("arquivo de áudio não encontrado: " + file.string());
        plan.speech.clip = written;  // taken from the folder when applied
    } else {
        line.fail("depois de fala vem tom FREQUÊNCIA ou wav ARQUIVO, não " + kind);
    }
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. The array's size is written out: raise it with each new row, since a size larger than
// the number of rows leaves rows with an empty word and a null reader.
constexpr std::array<PlanOption, 5> kPlanOptions{{
    {"toques", true, false,
     [](Line& line, CallPlan& plan, const Path&) {
         plan.rings = static_cast<int>(line.integer("número de toques", 0, 50));
     }},
    {"fala", true, true, speech},
    {"desliga", true, true,
     [](Line& line, CallPlan& plan, const Path&) {
         plan.clearAfterMs = clampToInt(line.duration("tempo até desligar"));
     }},
    {"desiste", false, true,
     [](Line& line, CallPlan& plan, const Path&) {
         plan.giveUpMs = clampToInt(line.duration("tempo até desistir"));
     }},
    {"fax", false, true, [](Line&, CallPlan& plan, const Path&) { plan.faxCaller = true; }},
}};

// Reads options in any order up to the end of the line, so callers need no end(). The list of
// allowed words serves only the error message. A repeated option is not refused: in "toques 2
// toques 5" the second value replaces the first.
void planOptions(Line& line, CallPlan& plan, bool caller, const Path& folder) {
    std::vector<std::string_view> allowed;
    for (const auto& row : kPlanOptions)
        if (caller ? row.calling : row.answering) allowed.push_back(row.word);
    while (!line.done()) {
        const std::string option = line.take("uma opção");
        // Word and side must both match, so an option of the other side counts as unknown: toques
        // after chama is refused with fala, desliga, desiste and fax as the choices.
        const auto row = std::find_if(kPlanOptions.begin(), kPlanOptions.end(), [&](const PlanOption& r) {
            return r.word == option && (caller ? r.calling : r.answering);
        });
        if (row == kPlanOptions.end())
            line.fail("opção desconhecida: " + option + " (esperado " + choices(allowed) + ")");
        row->read(line, plan, folder);
    }
}

struct TrafficOption {
    std::string_view word;
    void (*read)(Line& line, TrafficOptions& options);
};

constexpr std::array<TrafficOption, 4> kTrafficOptions{{
    {"por-minuto",
     [](Line& line, TrafficOptions& options) {
         options.callsPerMinute = static_cast<double>(line.integer("chamadas por minuto", 0, 100'000));
     }},
    {"semente",
     [](Line& line, TrafficOptions& options) {
         // The upper bound is the largest 32-bit unsigned value, so the cast loses nothing.
         options.seed = static_cast<std::uint32_t>(line.integer("semente", 0, 4'294'967'295L));
     }},
    {"alarmes-por-hora",
     [](Line& line, TrafficOptions& options) {
         options.alarmsPerHour = static_cast<double>(line.integer("alarmes por hora", 0, 100'000));
     }},
    {"conversa-ate",
     [](Line& line, TrafficOptions& options) {
         // Written in seconds, kept in milliseconds: at most 3600 * 1000 = 3,600,000, well within
         // an int.
         options.talkMaxMs = static_cast<int>(line.integer("segundos de conversa", 1, 3600)) * 1000;
     }},
}};

// Statements: each reads the rest of its line, after the word that named it.

// rede|pabx NUMERO|padrao COMPORTAMENTO [opções]
Statement plan(Line& line, std::string_view keyword, const Path& folder) {
    // The lookup is dereferenced unchecked: this runs only for the rede and pabx rows, and the
    // assertions below the keyword table tie those words to kSides. The number stays empty for
    // padrao.
    statement::Plan out{*words::valueOf(words::kSides, keyword), {}, {}};
    if (!line.accept("padrao")) out.number = line.phoneNumber("número chamado");
    const std::string behaviour = line.take("o comportamento (" + wordsOf(words::kBehaviours) + ")");
    const auto answer = words::valueOf(words::kBehaviours, behaviour);
    if (!answer)
        line.fail("comportamento desconhecido: " + behaviour + " (esperado " + wordsOf(words::kBehaviours) +
                  ")");
    out.plan.answer = *answer;
    planOptions(line, out.plan, false, folder);
    return out;
}

Statement digits(Line& line, std::string_view, const Path&) {
    // Here the side is a word from the file rather than the row's own keyword, so the lookup can
    // fail and is checked.
    const auto side = words::valueOf(words::kSides, line.take("rede ou pabx"));
    if (!side) line.fail("depois de digitos vem rede ou pabx");
    const int count = static_cast<int>(line.integer("número de dígitos", 1, 20));
    line.end();
    return statement::Digits{*side, count};
}

Statement listen(Line& line, std::string_view, const Path&) {
    const int hz = static_cast<int>(line.integer("frequência", 50, 3900));
    line.end();
    return statement::Listen{hz};
}

// trafego CHAMADAS [por-minuto N] [semente N] [alarmes-por-hora N] [conversa-ate S]
Statement traffic(Line& line, std::string_view, const Path&) {
    statement::StartTraffic out;
    // Without por-minuto the rate is 0, the same as writing "por-minuto 0". The other options left
    // out keep the defaults of TrafficOptions.
    out.options.callsPerMinute = 0;
    out.options.limit = line.integer("número de chamadas", 1, 10'000'000);
    while (!line.done()) {
        const std::string option = line.take("uma opção");
        const auto* row = findRow(kTrafficOptions, option);
        if (!row) line.fail("opção desconhecida: " + option + " (esperado " + wordsOf(kTrafficOptions) + ")");
        row->read(line, out.options);
    }
    return out;
}

Statement closeWhenDone(Line& line, std::string_view, const Path&) {
    line.end();
    return statement::CloseWhenDone{};
}

// Timed steps: em TEMPO (rede|pabx PORTA ...) | (alarme PLACA CÓDIGO ativa|limpa) | fecha | mostra-log

// What a far end does, after em TEMPO rede|pabx PORTA.
struct PortAction {
    std::string_view word;
    // The verb is passed on so that one function can serve several rows, as service() does for
    // both of its words.
    Statement (*read)(Line& line, std::int64_t atMs, int port, std::string_view verb, const Path& folder);
};

Statement service(Line& line, std::int64_t atMs, int port, std::string_view verb, const Path&) {
    line.end();
    return statement::Service{atMs, port, *words::valueOf(words::kService, verb)};
}

// The lambdas spell out their Statement return type because the pointer in the row requires it;
// otherwise they would return the concrete statement and not convert.
constexpr std::array<PortAction, 4> kPortActions{{
    {"chama",
     [](Line& line, std::int64_t atMs, int port, std::string_view, const Path& folder) -> Statement {
         statement::Call out{atMs, port, line.phoneNumber("número chamado"), {}, {}};
         if (!line.accept("de")) line.fail("falta \"de NÚMERO\" depois do número chamado");
         out.ani = line.phoneNumber("número de A");
         planOptions(line, out.plan, true, folder);
         return out;
     }},
    {"desliga",
     [](Line& line, std::int64_t atMs, int port, std::string_view, const Path&) -> Statement {
         line.end();
         return statement::Clear{atMs, port};
     }},
    {"fora-de-servico", service},
    {"em-servico", service},
}};

Statement portStep(Line& line, std::int64_t atMs, std::string_view what, const Path& folder) {
    // The side only has to agree with the port, which determines it alone: "rede 31 desliga" is
    // refused. After this check the side is dropped, and the statement keeps just the port.
    const Side side = *words::valueOf(words::kSides, what);
    const int port = static_cast<int>(line.integer("porta", 1, 60));
    if (World::sideOf(port) != side)
        line.fail(
            "a porta " + std::to_string(port) +
            (side == Side::Network ? " não é da rede (portas 1 a 30)" : " não é do PABX (portas 31 a 60)"));
    const std::string verb = line.take(wordsOf(kPortActions));
    const auto* row = findRow(kPortActions, verb);
    if (!row) line.fail("ação desconhecida: " + verb + " (esperado " + wordsOf(kPortActions) + ")");
    return row->read(line, atMs, port, verb, folder);
}

Statement alarm(Line& line, std::int64_t atMs, std::string_view, const Path&) {
    const int card = static_cast<int>(line.integer("placa", 1, World::kSpans));
    const std::string codeWord = line.take("o código do alarme");
    // Zero means not found, so this relies on no alarm in the table having code 0. A code is
    // compared as text, so "07" does not match alarm 7.
    int code = 0;
    for (const auto& row : telephony::kAlarms)
        if (row.name == codeWord || std::to_string(row.code) == codeWord) code = row.code;
    if (!code) line.fail("alarme desconhecido: " + codeWord + " (" + alarmChoices() + ")");
    const std::string state = line.take(wordsOf(words::kAlarmStates));
    const auto on = words::valueOf(words::kAlarmStates, state);
    if (!on) line.fail("depois do código vem " + wordsOf(words::kAlarmStates) + ", não " + state);
    line.end();
    return statement::Alarm{atMs, card, code, *on};
}

Statement window(Line& line, std::int64_t atMs, std::string_view what, const Path&) {
    line.end();
    return statement::Window{atMs, *words::valueOf(words::kWindowActions, what)};
}

struct StepAction {
    std::string_view word;
    Statement (*read)(Line& line, std::int64_t atMs, std::string_view what, const Path& folder);
};

constexpr std::array<StepAction, 5> kStepActions{{
    {"rede", portStep},
    {"pabx", portStep},
    {"alarme", alarm},
    {"fecha", window},
    {"mostra-log", window},
}};

// The time comes first, then the action picks the next table: "em 2s rede 5 desliga" goes from
// here to portStep() and on to the desliga row, giving a Clear with atMs 2000 and port 5. Times
// are not compared between lines.
Statement step(Line& line, std::string_view, const Path& folder) {
    const std::int64_t atMs = line.duration("o tempo depois de em");
    const std::string what = line.take("uma ação");
    const auto* row = findRow(kStepActions, what);
    if (!row) line.fail("ação desconhecida: " + what + " (esperado " + wordsOf(kStepActions) + ")");
    return row->read(line, atMs, what, folder);
}

struct Keyword {
    std::string_view word;
    Statement (*read)(Line& line, std::string_view keyword, const Path& folder);
};

constexpr std::array<Keyword, 7> kKeywords{{
    {"rede", plan},
    {"pabx", plan},
    {"digitos", digits},
    {"ouvir", listen},
    {"trafego", traffic},
    {"fecha-no-fim", closeWhenDone},
    {"em", step},
}};

// The rows that stand for a side, or a window action, are read by looking their word up in the shared
// tables: they must name the same words.
static_assert(kKeywords[0].word == words::kSides[0].word && kKeywords[1].word == words::kSides[1].word);
// These checks go by position, so moving or inserting rows in any of the tables involved can stop
// the build until the indexes are adjusted.
static_assert(kStepActions[0].word == words::kSides[0].word && kStepActions[1].word == words::kSides[1].word);
static_assert(kStepActions[3].word == words::kWindowActions[0].word &&
              kStepActions[4].word == words::kWindowActions[1].word);
// service() dereferences its lookup without a check and depends on these two rows.
static_assert(kPortActions[2].word == words::kService[0].word &&
              kPortActions[3].word == words::kService[1].word);

Statement statementOf(Line& line, const Path& folder) {
    const std::string first = line.take("um comando");
    const auto* row = findRow(kKeywords, first);
    if (!row) line.fail("comando desconhecido: " + first + " (esperado " + wordsOf(kKeywords) + ")");
    return row->read(line, first, folder);
}

}  // namespace

Scenario parseScenario(std::string_view text, const std::string& name, const std::filesystem::path& folder) {
    Scenario scenario{folder, {}};
    // Only a size hint; the loop below decides which lines give a statement.
    scenario.statements.reserve(platform::countWordLines(text));
    int number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a line break ends at the end of the text. For "a\nb" the line ends
        // are 1 and 3, and pos then becomes 4, past the size of 3, which ends the loop.
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        // Lines without words are counted too, so the number in a message is the line's place in
        // the file.
        Line line(name, ++number);
        line.read(text.substr(pos, eol - pos));
        pos = eol + 1;
        // A line with no words adds nothing. The first mistake throws out of the loop, so a caller
        // never gets part of a scenario.
        if (!line.done()) scenario.statements.push_back(statementOf(line, folder));
    }
    return scenario;
}

Scenario parseScenario(std::istream& in, const std::string& name, const std::filesystem::path& folder) {
    // Reads the stream to its end with no size limit of its own; kMaxScenarioBytes is applied only
    // in loadScenario().
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return parseScenario(std::string_view(text), name, folder);
}

Scenario loadScenario(const std::filesystem::path& path) {
    const std::string text = platform::readInputFile(path.string(), kMaxScenarioBytes, "o cenário");
    // Audio names are resolved against the scenario's own folder. A path with no folder part gives
    // an empty one, and relative names then start from the working directory.
    return parseScenario(std::string_view(text), path.string(), path.parent_path());
}

}  // namespace kelthar::sim
