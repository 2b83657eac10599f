#pragma once
// Reads the numbers of a call that crosses a bridge: the compelled MFC/R2 sequence between the two far ends,
// heard only, never answered. Forward signals come in the audio of the side that seized, backward signals in
// the other side's; each direction is looked at for its own six frequencies only (MfDetector). What each
// signal means follows the span's R2 variant: group I and II forward, group A, B (and C where the variant has
// one) backward. From that it tells the B-number, the category, the A-number or that it is restricted, and
// the end of each.
//
// A sequence it cannot follow (a signal with no meaning where it came, a forward signal nobody asked for, the
// call cleared or answered before the address was complete) ends "not decoded", with the reason and no
// numbers: a wrong number is worse than none. Once the sequence is over the reader looks at nothing more.
//
// Owned by the card, per bridged pair; runs on the thread that drives the card. Pure: it is fed blocks and
// line events and says what it heard through its trace.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/card/AudioBlock.h"
#include "platform/card/MfDetector.h"
#include "telephony/R2Settings.h"

namespace kelthar::card {

// What a reader made of a call's sequence.
struct MfNumbers {
    enum class Status : std::uint8_t { Listening, Decoded, NotDecoded };
    Status status = Status::Listening;
    std::string bNumber, aNumber;  // digits; empty when not decoded (or, for A, never sent)
    bool aRestricted = false;      // the caller's side said its number may not be given
    std::optional<telephony::R2Category> category;
    std::string reason;  // why not decoded

    bool operator==(const MfNumbers&) const = default;
};

class MfReader {
public:
    // A line for the call's R2 trace: the card's time and the text.
    using Trace = std::function<void(std::int64_t us, std::string_view line)>;

    explicit MfReader(telephony::R2Variant variant, Trace trace = {});

    // One block each side received at the card's time `us` (the start of the block): the seizing side's
    // (forward signals) and the other side's (backward).
    void forward(const Block& block, std::int64_t us) { feed(MfWay::Forward, block, us); }
    void backward(const Block& block, std::int64_t us) { feed(MfWay::Backward, block, us); }
    // The call was answered, or either side cleared: a sequence not over by then is not decoded.
    void answered(std::int64_t us);
    void cleared(std::int64_t us);

    // A sequence with no signal for this long is over (the registers of both sides have long given up): the
    // reader stops, and a bridge it cannot follow costs nothing more.
    static constexpr std::int64_t kQuietUs = 20'000'000;

    bool done() const { return numbers_.status != MfNumbers::Status::Listening; }
    const MfNumbers& numbers() const { return numbers_; }

private:
    enum class Expect : std::uint8_t { Dnis, Ani, Category, CategoryThenB, CategoryThenC, Repeat, Nothing };
    enum class Group : std::uint8_t { A, B, C };

    void feed(MfWay way, const Block& block, std::int64_t us);
    void forwardSignal(int signal, std::int64_t us);
    void backwardSignal(int signal, std::int64_t us);
    void decoded(std::int64_t us, std::string_view how);
    void notDecoded(std::int64_t us, std::string reason);
    void say(std::int64_t us, const std::string& line);
    std::string progress() const;

    telephony::R2Variant variant_;
    Trace trace_;
    MfDetector forward_{MfWay::Forward}, backward_{MfWay::Backward};
    MfNumbers numbers_;
    Expect expect_ = Expect::Dnis;  // what the next forward signal is
    Group group_ = Group::A;        // the group of the next backward signal
    bool forwardDue_ = true;        // the backward side asked (or the sequence opens): a forward signal may come
    bool categoryHeard_ = false;
    bool aniEnded_ = false;
    int lastForward_ = 0, lastBackward_ = 0;
    std::optional<std::int64_t> lastHeardUs_;  // the last signal that went on or off, or the first block
};

}  // namespace kelthar::card
