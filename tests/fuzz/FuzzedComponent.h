#pragma once
// A telephony component whose answers the fuzzer picks (see EventsFormat.h). It writes down every operation
// the program calls, with the ports it named and how it answered, for the checks after each record.
//
// Default answers, once the record's answers run out: every code 0, two cards, sixty ports, not playing, an
// empty B-number, the result text "Sucesso" for 0 and "Erro N" otherwise, the versions "1.0".
#include <string>
#include <utility>
#include <vector>

#include "telephony/Component.h"
#include "telephony/StateBlock.h"
#include "telephony/TextBuffer.h"
#include "tests/fuzz/EventsFormat.h"
#include "tests/fuzz/FuzzChecks.h"

namespace kelthar::fuzz {

class FuzzedComponent : public telephony::Component {
public:
    struct Call {
        telephony::Op op{};
        PortArgs ports;
        std::int32_t signal = 0;  // SendR2Signal: the signal sent
        bool raised = false;      // failed outright, or answered a value of the wrong type
        telephony::Value answer;  // the value handed back
    };

    // The answers for the operations of the next record.
    void answerWith(std::vector<FuzzAnswer> answers) {
        answers_ = std::move(answers);
        next_ = 0;
        skipping_ = 0;
    }

    std::vector<Call> calls;  // since the last clear

    telephony::ComponentHost& host() { return *host_; }

    void loadState(std::span<const std::uint8_t> block) override { telephony::parseStateBlock(block); }
    void attach(telephony::ComponentHost& host) override { host_ = &host; }

    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override {
        using telephony::Op;
        const telephony::OpInfo* op = telephony::findOp(dispId);
        FUZZ_REQUIRE(op != nullptr, "the program called unknown operation %d", dispId);
        requireCallShape(*op, args);
        Call& call = calls.emplace_back();
        call.op = op->id;
        call.ports = portArguments(*op, args);
        if (op->id == Op::SendR2Signal) call.signal = std::get<std::int32_t>(args[1]);

        const FuzzAnswer answer = take();
        switch (answer.kind) {
            case AnswerKind::Raise:
                call.raised = true;
                throw telephony::ComponentFailure("Falha simulada em " + std::string(op->name));
            case AnswerKind::WrongType:
                if (op->answer == telephony::Answer::None) break;  // nothing is read back: answer as usual
                call.raised = true;                                // the facade refuses it and raises
                switch (answer.variant) {
                    case 0:
                        return call.answer = std::monostate{};
                    case 1:
                        return call.answer = std::int32_t{0};
                    default:  // a text, or for the one operation that answers a text a number
                        if (op->id == Op::GetBNumber) return call.answer = std::int16_t{0};
                        return call.answer = std::u16string(u"0");
                }
            default:
                break;
        }
        const bool chosen = answer.kind == AnswerKind::Value;
        switch (op->id) {
            case Op::GetErrorMessage: {
                auto* buffer = std::get<telephony::BufferRef>(args[1]);
                const auto code = std::get<std::int16_t>(args[0]);
                if (chosen)
                    write(*buffer, answer.text);
                else
                    buffer->assign(code == 0 ? std::string("Sucesso") : "Erro " + std::to_string(code));
                return call.answer = std::monostate{};
            }
            case Op::GetVersion: {
                auto* buffer = std::get<telephony::BufferRef>(args[0]);
                if (!chosen) {
                    buffer->assign("1.0");
                    return call.answer = std::int16_t{0};
                }
                write(*buffer, answer.text);
                return call.answer = answer.number;
            }
            case Op::GetCardsCount:
                return call.answer = chosen ? answer.number : std::int16_t{2};
            case Op::GetPortsCount:
                return call.answer = chosen ? answer.number : std::int16_t{60};
            case Op::IsPlaying:
                return call.answer = telephony::Bool16{chosen ? answer.number : std::int16_t{0}};
            case Op::GetBNumber:
                return call.answer = chosen ? answer.text.wide() : std::u16string();
            default:
                return call.answer = chosen ? answer.number : std::int16_t{0};
        }
    }

private:
    FuzzAnswer take() {
        if (skipping_ > 0) {
            --skipping_;
            return {};
        }
        if (next_ >= answers_.size()) return {};
        FuzzAnswer answer = answers_[next_++];
        if (answer.kind == AnswerKind::Skip) {
            skipping_ = answer.skip;
            return {};
        }
        return answer;
    }

    static void write(telephony::TextBuffer& buffer, const FuzzText& text) {
        if (!text.flagged()) {
            buffer.assign(text.body);
            return;
        }
        auto& raw = buffer.raw();
        std::copy_n(text.body.begin(), std::min(text.body.size(), raw.size()), raw.begin());
    }

    telephony::ComponentHost* host_ = nullptr;
    std::vector<FuzzAnswer> answers_;
    std::size_t next_ = 0;
    unsigned skipping_ = 0;
};

}  // namespace kelthar::fuzz
