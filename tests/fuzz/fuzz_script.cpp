// Fuzz target: component scripts. Reading any text either gives script lines or throws ScriptError with
// "FILE:LINE: what is wrong" on one line. A script that reads is then run as the program runs it: the
// scripted component, the host queue, the event router and the real handlers, between the window's creation
// and close handlers. The run must end, call operations only with their own argument kinds and ports 1 to 60,
// keep every flag at 0 or 1 and the per-port tables' guards intact, and write log and trace lines that are
// one line each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/HeadlessLoop.h"
#include "host/Program.h"
#include "host/Settings.h"
#include "host/Startup.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"
#include "telephony/StateBlock.h"
#include "tests/fuzz/EventCount.h"
#include "tests/fuzz/FuzzChecks.h"

namespace kelthar::fuzz {
namespace {

using platform::ScriptLine;

// Passes everything to the scripted component after checking the operation calls.
class CheckedComponent : public telephony::Component {
public:
    explicit CheckedComponent(telephony::Component& inner) : inner_(inner) {}
    void loadState(std::span<const std::uint8_t> block) override { inner_.loadState(block); }
    void attach(telephony::ComponentHost& host) override { inner_.attach(host); }
    std::optional<std::chrono::milliseconds> idle() override { return inner_.idle(); }
    // The checks run before the call is passed on, so a wrong operation or port is caught at the
    // program's call and not by its effect in the scripted component.
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override {
        const telephony::OpInfo* op = telephony::findOp(dispId);
        FUZZ_REQUIRE(op != nullptr, "the program called unknown operation %d", dispId);
        requireCallShape(*op, args);
        // Only the arguments that the operation's description marks as ports are tested. The name
        // is copied into a std::string because %s needs a closing null.
        for (const std::int16_t port : portArguments(*op, args))
            FUZZ_REQUIRE(passthrough::isPort(port), "%s named port %d", std::string(op->name).c_str(), port);
        return inner_.invoke(dispId, args);
    }

private:
    // Not owned. In runScript the scripted component is declared first and so outlives this
    // wrapper.
    telephony::Component& inner_;
};

struct CheckedLog : LogSink {
    // Called for its checks alone; the split parts are dropped, as no particular text is expected
    // here.
    void appendLine(std::string_view line) override { splitLogLine(line); }
    void clearLines() override {}
};

void requireRefusal(std::string_view message, std::string_view content) {
    constexpr std::string_view kFile = "roteiro:";
    FUZZ_REQUIRE(startsWith(message, kFile), "refusal without the file name: %s",
                 std::string(message).c_str());
    // The search starts after the file name's own colon. In "roteiro:12: texto" it begins at index
    // 8 and finds index 10, which leaves "12" as the line number.
    const std::size_t colon = message.find(": ", kFile.size());
    FUZZ_REQUIRE(colon != std::string_view::npos, "refusal without a line number");
    // atoi gives 0 when no digits are found, and the range check below rejects that.
    const int lineNo = std::atoi(std::string(message.substr(kFile.size(), colon - kFile.size())).c_str());
    // Counts one more than the newlines, so empty text has one line, and after a final newline the
    // empty last line may still be named.
    std::size_t lines = 1;
    for (const char c : content) lines += c == '\n' ? 1 : 0;
    FUZZ_REQUIRE(lineNo >= 1 && static_cast<std::size_t>(lineNo) <= lines, "refusal names line %d of %zu",
                 lineNo, lines);
    FUZZ_REQUIRE(isOneLine(message), "refusal is not one line of UTF-8: [%s]", std::string(message).c_str());
}

void requireReadable(const std::vector<ScriptLine>& lines) {
    int lineNo = 0;
    for (const ScriptLine& line : lines) {
        // Numbers must rise strictly, so one source line gives at most one script line. Gaps are
        // allowed.
        FUZZ_REQUIRE(line.lineNo > lineNo, "script lines out of order");
        lineNo = line.lineNo;
        // A close has to be the last entry, which is found by comparing addresses with the end of
        // the list. A script without a close passes too.
        FUZZ_REQUIRE(line.kind != ScriptLine::Kind::Close || &line == &lines.back(),
                     "a line read after close");
        if (line.kind != ScriptLine::Kind::Event) continue;
        const telephony::EventInfo* info = telephony::findEvent(line.event.dispId);
        FUZZ_REQUIRE(info && line.event.argc == info->argc, "event line %d read wrongly", line.lineNo);
    }
}

void requireTrace(std::string_view trace) {
    std::size_t pos = 0;
    while (pos < trace.size()) {
        const std::size_t eol = trace.find('\n', pos);
        // An empty trace passes without entering the loop, but a trace that has text must end its
        // last line properly.
        FUZZ_REQUIRE(eol != std::string_view::npos, "trace does not end with a newline");
        const std::string_view line = trace.substr(pos, eol - pos);
        pos = eol + 1;
        FUZZ_REQUIRE(startsWith(line, "op ") || startsWith(line, "ev ") || startsWith(line, "error "),
                     "trace line [%.*s]", static_cast<int>(line.size()), line.data());
        const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
        for (std::size_t i = 0; i < line.size();) {
            const Decoded d = decodeUtf8(bytes + i, line.size() - i);
            // A length of zero means the bytes do not decode, and it would also keep the loop from
            // advancing, so it is refused before i moves on. Control characters, including tab,
            // are refused as well.
            FUZZ_REQUIRE(d.len > 0 && d.cp >= 0x20 && d.cp != 0x7F,
                         "trace line is not one line of UTF-8: [%.*s]", static_cast<int>(line.size()),
                         line.data());
            i += d.len;
        }
    }
}

// Takes the lines by value because it sets their waits to zero and then moves them into the
// component.
void runScript(std::vector<ScriptLine> lines) {
    // Waits and freezes are real time in the program; here they pass at once.
    for (ScriptLine& line : lines)
        if (line.kind == ScriptLine::Kind::Wait || line.kind == ScriptLine::Kind::Freeze) line.number = 0;

    char* traceText = nullptr;
    std::size_t traceSize = 0;
    // The stream writes into a growing memory buffer. traceText and traceSize may be relied on
    // only after a flush or close, and the buffer must be freed by this function.
    std::FILE* trace = open_memstream(&traceText, &traceSize);
    {
        // The inner scope ends the life of the program and the component, which was given the
        // stream, before the stream is closed.
        auto guarded = std::make_unique<GuardedTables>();
        telephony::TextBuffer szRetorno;
        CheckedLog log;
        platform::ScriptComponent scripted(std::move(lines), trace);
        CheckedComponent component(scripted);
        // Failure reports are ignored here: a script may make operations fail, and this target
        // does not count them.
        Program program(component, guarded->tables, szRetorno, "/opt/kelthar/", [](std::string_view) {});
        program.log.setSink(&log);
        program.hostComponent();
        program.FormCreate(kDefaultANumber);
        guarded->requireIntact();
        // Runs once per queue item and answers false only after the close handler has run. Other
        // user actions change nothing, yet the table guards are checked after them too.
        runHeadless(program.queue, component, [&](const HostQueue::Item& item) {
            bool open = true;
            eventCount().add();
            if (const auto* event = std::get_if<telephony::Event>(&item)) {
                program.deliver(*event);
            } else if (std::get<telephony::UserAction>(item) == telephony::UserAction::CloseWindow) {
                program.FormClose();
                open = false;
            }
            guarded->requireIntact();
            return open;
        });
    }
    // Closing completes the buffer and its size. The text is then copied by length, and the buffer
    // is freed before the checks run.
    std::fclose(trace);
    const std::string traced(traceText, traceSize);
    std::free(traceText);
    requireTrace(traced);
}

}  // namespace
}  // namespace kelthar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelthar;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::vector<platform::ScriptLine> lines;
    // Only ScriptError counts as a refusal. Any other exception leaves the function and shows up
    // as a finding.
    try {
        lines = platform::parseScript(content, "roteiro");
    } catch (const platform::ScriptError& refused) {
        fuzz::requireRefusal(refused.what(), content);
        return 0;
    }
    // The lines are checked first because runScript takes them over.
    fuzz::requireReadable(lines);
    fuzz::runScript(std::move(lines));
    return 0;
}
