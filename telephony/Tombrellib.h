/*
 * Turns typed calls into component invocations: a method hands its arguments to code, count or
 * call, which wrap them in Values, invoke the component with the operation's number, tell the
 * observers and give the answer back. The C++ type of an argument picks the Value alternative, so
 * the 16- or 32-bit width in a signature is part of what the component receives. Answers are
 * checked after the observers ran, and a wrong type throws ComponentFailure out of the method that
 * was called.
 */
#pragma once
// Typed facade of the telephony component (the instance `olib`): one method per operation, each packing its
// arguments and calling the component by dispatch id. Observers (the port status) see each operation the
// component answered, with its arguments and answer. Runs on the relay's thread only.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/Component.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"

namespace kelthar::telephony {

class Tombrellib {
public:
    // Keeps a reference, not a copy: the component must outlive this object.
    explicit Tombrellib(Component& component) : component_(component) {}

    std::int16_t StartOmbrelLib() { return code(Op::StartOmbrelLib); }
    std::int16_t ShutDownOmbrelLib() { return code(Op::ShutDownOmbrelLib); }
    std::int16_t Pickup(std::int16_t port, std::int32_t rings) { return code(Op::Pickup, port, rings); }
    std::int16_t Hangup(std::int16_t port) { return code(Op::Hangup, port); }
    std::int16_t SendR2Signal(std::int16_t port, std::int32_t signal) {
        return code(Op::SendR2Signal, port, signal);
    }
    std::int16_t SetPlayFormat(std::int16_t port, std::int16_t format) {
        return code(Op::SetPlayFormat, port, format);
    }
    // The texts are taken by value and moved on into the packed arguments, so a caller passing a
    // temporary pays for no copy.
    std::int16_t PlayFile(std::int16_t port, std::u16string file, std::u16string digits, std::int32_t flags) {
        return code(Op::PlayFile, port, std::move(file), std::move(digits), flags);
    }
    std::int16_t StopPlayFile(std::int16_t port) { return code(Op::StopPlayFile, port); }
    bool IsPlaying(std::int16_t port);
    std::int16_t CreateE1Thread(std::int16_t port) { return code(Op::CreateE1Thread, port); }
    std::int16_t DestroyE1Thread(std::int16_t port) { return code(Op::DestroyE1Thread, port); }
    std::int16_t SetANumber(std::int16_t port, std::u16string number) {
        return code(Op::SetANumber, port, std::move(number));
    }
    std::int16_t SetCallNoAnswerRingCount(std::int16_t port, std::int16_t rings) {
        return code(Op::SetCallNoAnswerRingCount, port, rings);
    }
    // Bool16::of gives the flag its own alternative of Value, true as -1; a plain bool would be
    // packed as a 32-bit integer instead.
    std::int16_t SetCallAfterAnswer(std::int16_t port, std::u16string text, std::int16_t value, bool flag) {
        return code(Op::SetCallAfterAnswer, port, std::move(text), value, Bool16::of(flag));
    }
    std::int16_t CancelCallProgress(std::int16_t port) { return code(Op::CancelCallProgress, port); }
    std::int16_t MakeCall(std::int16_t port, std::int16_t mode, std::u16string number, std::u16string text,
                          bool flag, std::int16_t value) {
        return code(Op::MakeCall, port, mode, std::move(number), std::move(text), Bool16::of(flag), value);
    }
    std::int16_t GetPortsCount() { return count(Op::GetPortsCount); }
    std::int16_t GetCardsCount() { return count(Op::GetCardsCount); }
    std::int16_t SetE1Parameter(std::int16_t port, std::int16_t parameter, std::int32_t value) {
        return code(Op::SetE1Parameter, port, parameter, value);
    }
    std::u16string GetBNumber(std::int16_t port);
    std::int16_t SetCardParamA(std::int16_t card, std::int16_t value) {
        return code(Op::SetCardParamA, card, value);
    }
    std::int16_t SetCardParamB(std::int16_t card, std::int16_t value) {
        return code(Op::SetCardParamB, card, value);
    }
    std::int16_t EnableE1Thread(std::int16_t port) { return code(Op::EnableE1Thread, port); }
    std::int16_t DisableE1Thread(std::int16_t port) { return code(Op::DisableE1Thread, port); }
    std::int16_t LocalBridgeConnect(std::int16_t a, std::int16_t b) {
        return code(Op::LocalBridgeConnect, a, b);
    }
    std::int16_t LocalBridgeDisconnect(std::int16_t a, std::int16_t b) {
        return code(Op::LocalBridgeDisconnect, a, b);
    }
    void GetErrorMessage(std::int16_t code, TextBuffer& buffer);
    std::int16_t GetVersion(TextBuffer& buffer, std::int16_t which);

    Component& component() { return component_; }

    // Called after each operation the component answered (not one that failed outright), in the order added.
    using OperationObserver = std::function<void(Op, std::span<const Value> args, const Value& answer)>;
    // Observers stay for the life of the object, as there is no removal, so whatever one captures
    // must live as long. None may add another while it runs: call is walking the list then.
    void addObserver(OperationObserver observer) { observers_.push_back(std::move(observer)); }

private:
    template <typename... Args>
    Value call(Op op, Args&&... args) {
        // The empty Value at the end keeps the array from having zero length when an operation
        // takes no arguments; the span leaves it out. Pickup(5, 2) packs int16 5, int32 2 and the
        // empty one, and the span covers the first two.
        const Value packed[] = {Value{std::forward<Args>(args)}..., Value{}};
        const std::span<const Value> given(packed, sizeof...(Args));
        Value answer = component_.invoke(static_cast<std::int16_t>(op), given);
        // Runs before the answer's type is checked, so an observer also sees an answer that
        // asInt16 then rejects.
        for (const auto& observer : observers_) observer(op, given, answer);
        return answer;
    }
    template <typename... Args>
    std::int16_t code(Op op, Args&&... args) {
        return asInt16(op, call(op, std::forward<Args>(args)...));
    }
    std::int16_t count(Op op) { return asInt16(op, call(op)); }
    static std::int16_t asInt16(Op op, const Value& answer);

    Component& component_;
    std::vector<OperationObserver> observers_;
};

}  // namespace kelthar::telephony
