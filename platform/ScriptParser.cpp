/*
 * Turns script text into ScriptLine records, one for each line that holds a word. parseScript cuts
 * the text at newlines and gives each line a LineReader, which knows the position for error
 * messages, and a LineParser, which holds the tokens and checks them on access. The first word
 * chooses parseEvent or parseAnswerOrAction, which fill in the fields their kind needs and leave
 * the others at their defaults. The first line that is not understood ends the whole parse by
 * exception, so no partial list is returned. loadScript puts the reading of a file in front of
 * this.
 */
#include "platform/ScriptParser.h"

#include <charconv>
#include <limits>

#include "platform/InputFile.h"
#include "platform/Tokenizer.h"
#include "telephony/TextCodec.h"

namespace kelthar::platform {

namespace {

using Kind = ScriptLine::Kind;

// One line's reader: errors that name the file and the line.
class LineReader {
public:
    LineReader(const std::string& file, int lineNo) : file_(file), lineNo_(lineNo) {}

    // What is wrong may quote the script's own bytes: they are escaped, so the message is one line of text.
    [[noreturn]] void fail(const std::string& what) const {
        throw ScriptError(file_ + ":" + std::to_string(lineNo_) + ": " +
                          telephony::escapeText(what, telephony::EscapeStyle::LogLine));
    }

    // A TokenError knows nothing of the position, so it is turned into a ScriptError through fail,
    // which adds the file and the line.
    std::vector<Token> tokenize(std::string_view line) const {
        try {
            return platform::tokenize(line);
        } catch (const TokenError& error) {
            fail(error.what());
        }
    }

private:
    // A reference: the name given to parseScript must outlive the reader, which lives for one pass
    // of its loop.
    const std::string& file_;
    int lineNo_;
};

// The tokens of one line, read by index, where index 0 is the command. Each accessor that returns
// a value first checks that the token exists and is quoted or bare as expected, so callers need no
// checks of their own.
class LineParser {
public:
    LineParser(const LineReader& reader, std::vector<Token> tokens) : r_(reader), t_(std::move(tokens)) {}

    std::size_t size() const { return t_.size(); }
    const std::string& word(std::size_t i) const {
        need(i);
        if (t_[i].quoted) r_.fail("esperava uma palavra, não um texto: \"" + t_[i].value + "\"");
        return t_[i].value;
    }
    const std::string& text(std::size_t i) const {
        need(i);
        if (!t_[i].quoted) r_.fail("esperava um texto entre aspas: " + t_[i].value);
        return t_[i].value;
    }
    // from_chars takes a leading minus but no plus sign or blanks, so "+5" is invalid. For i16,
    // "70000" parses and fails the range check, while "12x" stops early and is reported as an
    // invalid number. Digits too many for 64 bits also count as out of range.
    std::int64_t integer(std::size_t i, std::int64_t lo, std::int64_t hi) const {
        const std::string& w = word(i);
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec == std::errc::result_out_of_range ||
            (ec == std::errc{} && end == w.data() + w.size() && (v < lo || v > hi)))
            r_.fail("número fora da faixa " + std::to_string(lo) + " a " + std::to_string(hi) + ": " + w);
        if (ec != std::errc{} || end != w.data() + w.size()) r_.fail("número inválido: " + w);
        return v;
    }
    std::int16_t i16(std::size_t i) const {
        return static_cast<std::int16_t>(
            integer(i, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    }
    // Unlike word, this returns false for an absent token instead of failing, so a caller can look
    // ahead before choosing a form.
    bool is(std::size_t i, std::string_view w) const {
        return i < t_.size() && !t_[i].quoted && t_[i].value == w;
    }
    // The count includes the command word: end(2) allows the command and one argument. Called
    // after the arguments are read, so a missing one is reported by the accessor.
    void end(std::size_t count) const {
        if (t_.size() > count) r_.fail("argumento a mais: " + t_[count].value);
    }
    [[noreturn]] void fail(const std::string& what) const { r_.fail(what); }

private:
    // Must run before t_[i] is touched, as the vector's index operator does not check its range.
    void need(std::size_t i) const {
        if (i >= t_.size()) r_.fail("falta um argumento");
    }
    const LineReader& r_;
    std::vector<Token> t_;
};

const telephony::OpInfo& operation(const LineParser& p, std::size_t i) {
    const auto* op = telephony::findOp(p.word(i));
    if (!op) p.fail("operação desconhecida: " + p.word(i));
    return *op;
}

std::int16_t selector(const LineParser& p, std::size_t i) {
    if (p.word(i) == "dll") return 0;
    if (p.word(i) == "ocx") return 1;
    p.fail("esperava dll ou ocx: " + p.word(i));
}

// Each branch sets the kind, reads its arguments by position and closes with end, so a surplus
// word is an error rather than ignored.
void parseAnswerOrAction(const LineParser& p, ScriptLine& line) {
    const std::string& cmd = p.word(0);
    if (cmd == "cards" || cmd == "ports") {
        line.kind = cmd == "cards" ? Kind::Cards : Kind::Ports;
        line.number = p.i16(1);
        p.end(2);
    } else if (cmd == "version") {
        line.selector = selector(p, 1);
        // Only the bare word selects the failing form: version dll "fail" sets the text to fail,
        // because is() rejects quoted tokens.
        if (p.is(2, "fail")) {
            line.kind = Kind::VersionFail;
            line.code = p.i16(3);
            if (line.code == 0) p.fail("version ... fail precisa de um código diferente de 0");
            p.end(4);
        } else {
            line.kind = Kind::Version;
            line.text = p.text(2);
            p.end(3);
        }
    } else if (cmd == "result") {
        const auto& op = operation(p, 1);
        if (op.answer != telephony::Answer::Code)
            p.fail("result: " + std::string(op.name) + " não responde um código");
        line.kind = Kind::Result;
        line.op = op.id;
        // The number of words decides the form: "result OP 5" sets code 5 for the operation,
        // "result OP 3 5" sets code 5 for port 3 only. A fifth word is left for end(4) to refuse.
        if (p.size() > 3) {
            // The port is meant to match the operation's first argument, so that argument has to
            // exist and be a 16-bit integer.
            if (op.argc == 0 || op.args[0] != telephony::Arg::I16)
                p.fail("result: " + std::string(op.name) + " não recebe porta nem placa");
            line.hasPort = true;
            line.port = p.i16(2);
            line.code = p.i16(3);
            p.end(4);
        } else {
            line.code = p.i16(2);
            p.end(3);
        }
    } else if (cmd == "text") {
        line.kind = Kind::Text;
        line.code = p.i16(1);
        line.text = p.text(2);
        p.end(3);
    } else if (cmd == "playing") {
        line.kind = Kind::Playing;
        line.port = p.i16(1);
        if (p.word(2) != "yes" && p.word(2) != "no") p.fail("esperava yes ou no: " + p.word(2));
        line.flag = p.word(2) == "yes";
        p.end(3);
    } else if (cmd == "bnumber") {
        line.kind = Kind::BNumber;
        line.port = p.i16(1);
        line.text = p.text(2);
        p.end(3);
    } else if (cmd == "fail") {
        line.kind = Kind::Fail;
        line.op = operation(p, 1).id;
        p.end(2);
    } else if (cmd == "click") {
        if (p.word(1) != "btnLimpaLog") p.fail("controle desconhecido: " + p.word(1));
        line.kind = Kind::Click;
        p.end(2);
    } else if (cmd == "dump") {
        line.kind = Kind::Dump;
        p.end(1);
    } else if (cmd == "wait" || cmd == "freeze") {
        line.kind = cmd == "wait" ? Kind::Wait : Kind::Freeze;
        // The range given to integer refuses negative times and makes the narrowing cast lossless.
        line.number = static_cast<std::int32_t>(p.integer(1, 0, std::numeric_limits<std::int32_t>::max()));
        p.end(2);
    } else if (cmd == "close") {
        line.kind = Kind::Close;
        p.end(1);
    } else {
        p.fail("comando desconhecido: " + cmd);
    }
}

void parseEvent(const LineParser& p, ScriptLine& line) {
    const auto* info = telephony::findEvent(p.word(1));
    if (!info) p.fail("evento desconhecido: " + p.word(1));
    line.kind = Kind::Event;
    line.event.dispId = static_cast<std::int16_t>(info->id);
    line.event.argc = info->argc;
    // Argument i is word 2 + i, after "event" and the event's name. The event's own table entry
    // decides whether a quoted text or a 16-bit number is required; with two arguments, words 2
    // and 3 are read and end(4) follows.
    for (std::size_t i = 0; i < info->argc; ++i) {
        if (info->args[i] == telephony::Arg::Text)
            line.event.args[i] = telephony::toWide(p.text(2 + i));
        else
            line.event.args[i] = p.i16(2 + i);
    }
    p.end(2 + info->argc);
}

}  // namespace

std::vector<ScriptLine> parseScript(std::string_view content, const std::string& fileName) {
    std::vector<ScriptLine> lines;
    // At most one record is stored per counted line, so push_back never has to reallocate.
    lines.reserve(countWordLines(content));
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos <= content.size()) {
        // Without a further newline find returns npos, which min turns into the size; pos then
        // becomes size + 1 and ends the loop. Adding 1 to npos itself would wrap to 0 and start
        // over.
        const std::size_t eol = std::min(content.find('\n', pos), content.size());
        const std::string_view raw = content.substr(pos, eol - pos);
        pos = eol + 1;
        // Counted before blank lines are skipped, so that error messages give the line's place in
        // the file.
        ++lineNo;
        const LineReader reader(fileName, lineNo);
        LineParser parser(reader, reader.tokenize(raw));
        // Blank and comment lines have no tokens, and word(0) would fail on them.
        if (parser.size() == 0) continue;
        ScriptLine line;
        line.lineNo = lineNo;
        if (parser.word(0) == "event")
            parseEvent(parser, line);
        else
            parseAnswerOrAction(parser, line);
        lines.push_back(std::move(line));
        // The close record is stored before the loop stops. The check uses the stored copy because
        // line has been moved from.
        if (lines.back().kind == Kind::Close) break;
    }
    return lines;
}

std::vector<ScriptLine> loadScript(const std::string& path) {
    std::string content;
    try {
        content = readInputFile(path, kMaxScriptBytes, "o roteiro");
    } catch (const InputFileError& error) {
        throw ScriptError(error.what());
    }
    return parseScript(content, path);
}

}  // namespace kelthar::platform
