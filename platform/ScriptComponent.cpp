/*
 * Plays a parsed script as if it were a card. next_ moves once through lines_: answer lines are
 * stored in lookup tables as they are passed, and idle() carries out at most one action line per
 * call, such as posting an event to the host. invoke() answers operations from those tables and
 * writes the calls it recognises to the trace. Position in the script therefore matters: answers
 * written between two actions take effect in the idle() call that carries out the second. Until
 * attach() has supplied the host, idle() does nothing.
 */
#include "platform/ScriptComponent.h"

#include <thread>

#include "platform/TraceFormat.h"
#include "telephony/Signature.h"
#include "telephony/StateBlock.h"
#include "telephony/TextBuffer.h"
#include "telephony/TextCodec.h"

namespace kelthar::platform {

namespace {

using telephony::Answer;
using telephony::Op;
using telephony::Value;
using Kind = ScriptLine::Kind;

// Buffers are skipped before the separator is added, so one in the middle leaves no stray comma.
std::string joinArgs(std::span<const Value> args) {
    std::string out;
    for (const auto& arg : args) {
        if (std::holds_alternative<telephony::BufferRef>(arg)) continue;  // buffers are not written
        if (!out.empty()) out += ", ";
        out += formatValue(arg);
    }
    return out;
}

// Uses find instead of operator[], so a lookup never adds an entry and also works on a const map,
// as resultCode needs.
template <typename Map, typename Key>
auto valueOr(const Map& map, const Key& key, typename Map::mapped_type fallback) {
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

}  // namespace

ScriptComponent::ScriptComponent(std::vector<ScriptLine> lines, std::FILE* trace)
    : lines_(std::move(lines)), trace_(trace) {}

void ScriptComponent::loadState(std::span<const std::uint8_t> block) {
    telephony::parseStateBlock(block);
}

void ScriptComponent::attach(telephony::ComponentHost& host) {
    // Kept by address: the host must outlive the calls to idle().
    host_ = &host;
    applyAnswersUpToNextAction();  // answers written before the first event apply to start-up
}

void ScriptComponent::applyAnswersUpToNextAction() {
    while (next_ < lines_.size()) {
        const ScriptLine& line = lines_[next_];
        // Relies on the order of the enum: answer kinds come before Kind::Event, action kinds from
        // it onwards. An action declared earlier would be swallowed by apply() and never carried
        // out.
        if (line.kind >= Kind::Event) return;
        apply(line);
        ++next_;
    }
}

void ScriptComponent::apply(const ScriptLine& line) {
    switch (line.kind) {
        case Kind::Cards:
            cards_ = static_cast<std::int16_t>(line.number);
            break;
        case Kind::Ports:
            ports_ = static_cast<std::int16_t>(line.number);
            break;
        case Kind::Version:
            // Also sets the code to 0, so a version line cancels an earlier failure for the same
            // selector. VersionFail below changes the code alone and keeps the text.
            versions_[line.selector] = {0, line.text};
            break;
        case Kind::VersionFail:
            versions_[line.selector].code = line.code;
            break;
        // Results with and without a port go to separate tables, so a line for one port is not
        // overwritten by a later general one.
        case Kind::Result:
            if (line.op == Op::GetVersion)  // the version lines hold GetVersion's code
                versions_[0].code = versions_[1].code = line.code;
            else if (line.hasPort)
                portResults_[{line.op, line.port}] = line.code;
            else
                results_[line.op] = line.code;
            break;
        case Kind::Text:
            texts_[line.code] = line.text;
            break;
        case Kind::Playing:
            playing_[line.port] = line.flag;
            break;
        case Kind::BNumber:
            bnumbers_[line.port] = line.text;
            break;
        case Kind::Fail:
            // Failures add up: two such lines ahead of a call make the next two calls of that
            // operation raise.
            ++armedFailures_[line.op];
            break;
        default:
            break;
    }
}

// Returns nullopt when the script is over or no host is attached, otherwise how long the caller
// may wait before calling again; zero means the next line can be taken at once.
std::optional<std::chrono::milliseconds> ScriptComponent::idle() {
    using namespace std::chrono;
    if (closed_ || !host_) return std::nullopt;
    if (waitUntil_) {
        const auto now = steady_clock::now();
        // Rounded up: with 0.4 ms left this gives 1 ms, where truncating would give 0 and make the
        // caller spin until the deadline.
        if (now < *waitUntil_) return ceil<milliseconds>(*waitUntil_ - now);
        waitUntil_.reset();
    }
    // Comes after the wait check, so answers written below a wait do not apply until the wait has
    // run out.
    applyAnswersUpToNextAction();
    if (next_ == lines_.size()) {  // the end of the script closes the window as `close` does
        closed_ = true;
        host_->post(telephony::UserAction::CloseWindow);
        return std::nullopt;
    }
    // Moves past the line before acting on it, so the early returns below cannot make it run
    // twice.
    const ScriptLine& line = lines_[next_++];
    switch (line.kind) {
        case Kind::Event: {
            const auto& info = *telephony::findEvent(line.event.dispId);
            // Traced before posting, so the event's line stands above those of the operations its
            // handler calls. Only the first argc entries of args belong to the event.
            write("ev " + std::string(info.name) + "(" +
                  joinArgs(std::span(line.event.args.data(), line.event.argc)) + ")");
            host_->post(line.event);
            break;
        }
        case Kind::Click:
            host_->post(telephony::UserAction::ClickClearLog);
            break;
        case Kind::Dump:
            host_->post(telephony::UserAction::DumpLog);
            break;
        case Kind::Wait:
            // The deadline is stored because idle() may be called again early; it then returns the
            // time left. The steady clock keeps changes to the system time from stretching or
            // cutting the wait.
            waitUntil_ = steady_clock::now() + milliseconds(line.number);
            return milliseconds(line.number);
        case Kind::Freeze:
            // idle() runs on the thread that runs the handlers: holding it here is a handler that hangs.
            std::this_thread::sleep_for(milliseconds(line.number));
            break;
        case Kind::Close:
            // Later idle() calls stop at the closed_ check, so lines after a close are never
            // reached. invoke() goes on answering.
            closed_ = true;
            host_->post(telephony::UserAction::CloseWindow);
            return std::nullopt;
        default:
            break;
    }
    return milliseconds(0);
}

Value ScriptComponent::invoke(std::int16_t dispId, std::span<const Value> args) {
    const telephony::OpInfo* op = telephony::findOp(dispId);
    if (!op) throw telephony::ComponentFailure("Operação desconhecida: id " + std::to_string(dispId));
    const std::string call = "op " + std::string(op->name) + "(" + joinArgs(args) + ")";
    if (!telephony::argumentsMatch(*op, args)) {
        write(call + " = raised");
        const std::string text = "Argumentos inválidos para " + std::string(op->name);
        write("error " + text);
        throw telephony::ComponentFailure(text);
    }
    // Looked at after the arguments, so a mismatched call does not use up an armed failure. With
    // one armed, the first matching call raises and the second gets its normal answer.
    if (auto armed = armedFailures_.find(op->id); armed != armedFailures_.end() && armed->second > 0) {
        --armed->second;
        write(call + " = raised");
        const std::string text = "Falha na chamada de " + std::string(op->name);
        write("error " + text);
        throw telephony::ComponentFailure(text);
    }
    std::string shown;
    Value result = answer(*op, args, shown);
    write(call + " = " + shown);
    return result;
}

// Returns the value for the caller and fills shown with its form in the trace. They differ for
// GetErrorMessage, which returns nothing and delivers its text through the buffer.
Value ScriptComponent::answer(const telephony::OpInfo& op, std::span<const Value> args, std::string& shown) {
    switch (op.id) {
        case Op::GetVersion: {
            const auto which = std::get<std::int16_t>(args[1]);
            std::int16_t code = 1;  // only the library (0) and the component (1) have a version
            if (which == 0 || which == 1) {
                const VersionAnswer& v = versions_[which];
                code = v.code;
                // On a non-zero code the caller's buffer is left as it was.
                if (code == 0) std::get<telephony::BufferRef>(args[0])->assign(v.text);
            }
            shown = std::to_string(code);
            return code;
        }
        case Op::GetErrorMessage: {
            auto* buffer = std::get<telephony::BufferRef>(args[1]);
            buffer->assign(errorText(std::get<std::int16_t>(args[0])));
            // Read back from the buffer, so the trace shows what the caller will see there.
            shown = quoteText(buffer->text());
            return std::monostate{};
        }
        case Op::GetCardsCount:
            shown = std::to_string(cards_);
            return cards_;
        case Op::GetPortsCount:
            shown = std::to_string(ports_);
            return ports_;
        case Op::IsPlaying: {
            const bool playing = valueOr(playing_, std::get<std::int16_t>(args[0]), false);
            shown = playing ? "true" : "false";
            return telephony::Bool16::of(playing);
        }
        case Op::GetBNumber: {
            const std::string number = valueOr(bnumbers_, std::get<std::int16_t>(args[0]), std::string());
            shown = quoteText(number);
            return telephony::toWide(number);
        }
        default: {
            const std::int16_t code = resultCode(op.id, args);
            shown = std::to_string(code);
            return code;
        }
    }
}

// A first argument of type int16 is taken as the port. With code 5 set for port 3 and code 2 set
// for the operation in general, a call on port 3 gives 5 and one on port 4 gives 2; with neither
// set, the result is 0.
std::int16_t ScriptComponent::resultCode(Op op, std::span<const Value> args) const {
    if (!args.empty())
        if (const auto* first = std::get_if<std::int16_t>(&args[0]))
            if (auto it = portResults_.find({op, *first}); it != portResults_.end()) return it->second;
    return valueOr(results_, op, std::int16_t{0});
}

std::string ScriptComponent::errorText(std::int16_t code) const {
    // A text from the script wins even for code 0.
    if (auto it = texts_.find(code); it != texts_.end()) return it->second;
    return code == 0 ? "Sucesso" : "Erro " + std::to_string(code);
}

void ScriptComponent::write(const std::string& line) {
    if (!trace_) return;
    std::fwrite(line.data(), 1, line.size(), trace_);
    std::fputc('\n', trace_);
    // Flushed line by line, so the trace is complete up to the last call even if a handler then
    // hangs or the program dies.
    std::fflush(trace_);
}

}  // namespace kelthar::platform
