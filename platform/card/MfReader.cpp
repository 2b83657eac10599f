#include "platform/card/MfReader.h"

#include <array>

namespace kelthar::card {

namespace {

using telephony::R2Category;
using telephony::R2Variant;

// What a backward signal asks of the forward side, or tells it.
enum class Back : std::uint8_t {
    None,             // no meaning in this group: the sequence cannot be followed
    NextDnis,         // send the next B-number digit
    DnisMinus1,       // send again the last but one, two, three digit
    DnisMinus2,
    DnisMinus3,
    Category,         // send the category
    CategoryThenAni,  // the first time the category, afterwards the next A-number digit
    NextAni,          // the next A-number digit
    ToGroupB,         // address complete: a group II signal follows, answered from group B
    ToGroupC,         // the category, answered from group C
    NextDnisToA,      // the next B-number digit, answered from group A again
    Complete,         // address complete, set up speech: the sequence ends here
    Refused,          // congestion: the call goes no further
};
using Group = std::array<Back, 16>;  // by signal, index 0 unused

// One variant's meanings: backward groups A and C by signal, the group I signals that end the A-number and
// that withhold it (0: none; where both are the same signal, the A-number counts as withheld, as the
// variant's registers take it), and the group II signal the forward side sends for each category. A row
// says only what the variant's registers were seen to say; a signal it leaves at None ends the reading as
// not decoded, and a variant with no row of meanings at all is never decoded.
struct VariantRow {
    R2Variant variant;
    Group groupA;
    Group groupC;
    int aniEnd;
    int aniRestricted;
    std::array<std::uint8_t, telephony::kR2CategoryNames.size()> categories;  // by R2Category
};

// Group A as ITU-T Q.441 gives it, which most variants keep.
constexpr Group kItuGroupA{Back::None,       Back::NextDnis,   Back::DnisMinus1, Back::ToGroupB,
                           Back::Refused,    Back::CategoryThenAni, Back::Complete,
                           Back::DnisMinus2, Back::DnisMinus3, Back::None,       Back::None,
                           Back::None,       Back::None,       Back::None,       Back::None,
                           Back::Refused};
// Indonesia asks for the category and the A-number with A-6, which is no address complete there.
constexpr Group kIndonesiaGroupA{Back::None,       Back::NextDnis,   Back::DnisMinus1, Back::ToGroupB,
                                 Back::Refused,    Back::None,       Back::CategoryThenAni,
                                 Back::DnisMinus2, Back::DnisMinus3, Back::None,       Back::None,
                                 Back::None,       Back::None,       Back::None,       Back::None,
                                 Back::Refused};
// Venezuela asks for the category with A-5 and each A-number digit with A-9.
constexpr Group kVenezuelaGroupA{Back::None,       Back::NextDnis,   Back::DnisMinus1, Back::ToGroupB,
                                 Back::Refused,    Back::Category,   Back::Complete,
                                 Back::DnisMinus2, Back::DnisMinus3, Back::NextAni,    Back::None,
                                 Back::None,       Back::None,       Back::None,       Back::None,
                                 Back::Refused};
// Mexico asks for the category with A-6 and the A-number in group C, from which it returns to group A for
// more of the B-number or changes to group B.
constexpr Group kMexicoGroupA{Back::None,    Back::NextDnis, Back::None,     Back::ToGroupB,
                              Back::Refused, Back::None,     Back::ToGroupC, Back::None,
                              Back::None,    Back::None,     Back::None,     Back::None,
                              Back::None,    Back::None,     Back::None,     Back::None};
constexpr Group kMexicoGroupC{Back::None,    Back::NextAni,     Back::None, Back::ToGroupB,
                              Back::Refused, Back::NextDnisToA, Back::None, Back::None,
                              Back::None,    Back::None,    Back::None,        Back::None,
                              Back::None,    Back::None,    Back::None,        Back::None};
constexpr Group kUnknown{};
// national subscriber, national priority, international, international priority, collect call, test equipment
constexpr std::array<std::uint8_t, 6> kItuCategories{1, 2, 7, 9, 8, 3};

constexpr std::array<VariantRow, telephony::kR2VariantCodes.size()> kVariants{{
    {R2Variant::AR, kItuGroupA, kUnknown, 12, 0, kItuCategories},
    {R2Variant::BR, kItuGroupA, kUnknown, 15, 12, kItuCategories},
    // China's line signals are its own: no call was seen to pass, so nothing is read.
    {R2Variant::CN, kUnknown, kUnknown, 0, 0, kItuCategories},
    {R2Variant::CZ, kItuGroupA, kUnknown, 15, 12, kItuCategories},
    {R2Variant::CO, kItuGroupA, kUnknown, 15, 12, kItuCategories},
    {R2Variant::EC, kItuGroupA, kUnknown, 15, 12, kItuCategories},
    {R2Variant::ID, kIndonesiaGroupA, kUnknown, 15, 12, kItuCategories},
    {R2Variant::ITU, kItuGroupA, kUnknown, 15, 12, kItuCategories},
    {R2Variant::MX, kMexicoGroupA, kMexicoGroupC, 15, 15, kItuCategories},
    {R2Variant::PH, kItuGroupA, kUnknown, 15, 12, kItuCategories},
    {R2Variant::VE, kVenezuelaGroupA, kUnknown, 15, 12, kItuCategories},
}};
constexpr bool variantsInOrder() {
    for (std::size_t i = 0; i < kVariants.size(); ++i)
        if (static_cast<std::size_t>(kVariants[i].variant) != i) return false;
    return true;
}
static_assert(variantsInOrder(), "row i is variant i");

// Group I: signals 1 to 10 are the digits 1 to 9 and 0; 15 says the B-number has no more digits.
constexpr int kDigitSignals = 10;
constexpr int kEndOfNumber = 15;

char digitOf(int signal) {
    return signal == 10 ? '0' : static_cast<char>('0' + signal);
}

std::string signalText(int signal) {
    // As the R2 stack writes them: signal 10 is the digit 0, 11 to 15 are B to F.
    return std::string(1, "-1234567890BCDEF"[signal]);
}

constexpr std::array<std::string_view, 3> kGroupNames{"A", "B", "C"};

}  // namespace

MfReader::MfReader(R2Variant variant, Trace trace) : variant_(variant), trace_(std::move(trace)) {}

void MfReader::say(std::int64_t us, const std::string& line) {
    if (trace_) trace_(us, line);
}

void MfReader::feed(MfWay way, const Block& block, std::int64_t us) {
    if (done()) return;
    if (!lastHeardUs_) lastHeardUs_ = us;
    if (us - *lastHeardUs_ > kQuietUs)
        return notDecoded(us, "nenhum sinal MF em " + std::to_string(kQuietUs / 1'000'000) + " s (" + progress() + ")");
    MfDetector& detector = way == MfWay::Forward ? forward_ : backward_;
    const int before = detector.signal();
    for (const MfDetector::Change& change : detector.feed(block)) {
        if (!change.changed || done()) continue;
        const std::int64_t at = us + std::int64_t{change.offsetMs} * 1000;
        lastHeardUs_ = at;
        const int signal = change.signal != 0 ? change.signal : before;
        say(at, std::string(way == MfWay::Forward ? "MF passagem >> " : "MF passagem << ") + signalText(signal) +
                    (change.signal != 0 ? " [ON]" : " [OFF]"));
        if (change.signal == 0) continue;
        if (way == MfWay::Forward)
            forwardSignal(change.signal, at);
        else
            backwardSignal(change.signal, at);
    }
}

void MfReader::forwardSignal(int signal, std::int64_t us) {
    if (!forwardDue_) {
        // The same signal again before any answer is the same signal heard twice (a drop-out of its tone).
        if (signal == lastForward_) return;
        return notDecoded(us, "sinal para frente " + signalText(signal) + " sem pedido do outro lado");
    }
    forwardDue_ = false;
    lastForward_ = signal;
    switch (expect_) {
        case Expect::Dnis:
            if (signal >= 1 && signal <= kDigitSignals) {
                numbers_.bNumber += digitOf(signal);
                return say(us, "Passagem: número B, dígito " + std::string(1, digitOf(signal)));
            }
            if (signal == kEndOfNumber) return say(us, "Passagem: fim do número B");
            return notDecoded(us, "sinal " + signalText(signal) + " do grupo I no lugar de um dígito do número B");
        case Expect::Ani: {
            const VariantRow& row = kVariants[static_cast<std::size_t>(variant_)];
            if (signal >= 1 && signal <= kDigitSignals && !aniEnded_) {
                numbers_.aNumber += digitOf(signal);
                return say(us, "Passagem: número A, dígito " + std::string(1, digitOf(signal)));
            }
            if (signal == row.aniRestricted) {
                aniEnded_ = true;
                numbers_.aRestricted = true;
                numbers_.aNumber.clear();
                return say(us, "Passagem: número A restrito");
            }
            if (signal == row.aniEnd) {
                aniEnded_ = true;
                return say(us, "Passagem: fim do número A");
            }
            return notDecoded(us, "sinal " + signalText(signal) + " do grupo I no lugar de um dígito do número A");
        }
        case Expect::Category:
        case Expect::CategoryThenB:
        case Expect::CategoryThenC: {
            const auto& categories = kVariants[static_cast<std::size_t>(variant_)].categories;
            numbers_.category.reset();
            for (std::size_t c = 0; c < categories.size(); ++c)
                if (categories[c] == signal) numbers_.category = static_cast<R2Category>(c);
            categoryHeard_ = true;
            if (expect_ == Expect::CategoryThenB) group_ = Group::B;
            if (expect_ == Expect::CategoryThenC) group_ = Group::C;
            return say(us, "Passagem: categoria II-" + std::to_string(signal) +
                               (numbers_.category ? " (" + std::string(telephony::nameOf(*numbers_.category)) + ")"
                                                  : " (sem nome nesta variante)"));
        }
        case Expect::Repeat:
            return say(us, "Passagem: dígito repetido " + signalText(signal));
        case Expect::Nothing:
            return notDecoded(us, "sinal para frente " + signalText(signal) + " depois do fim da sequência");
    }
}

void MfReader::backwardSignal(int signal, std::int64_t us) {
    if (forwardDue_ && signal == lastBackward_) return;  // the same answer heard twice
    lastBackward_ = signal;
    forwardDue_ = true;
    if (group_ == Group::B) return decoded(us, "sinal B-" + std::to_string(signal) + ": fim da sequência");
    const VariantRow& row = kVariants[static_cast<std::size_t>(variant_)];
    const Back meaning = (group_ == Group::A ? row.groupA : row.groupC)[static_cast<std::size_t>(signal)];
    const std::string name = std::string(kGroupNames[static_cast<std::size_t>(group_)]) + "-" +
                             std::to_string(signal);
    switch (meaning) {
        case Back::None:
            return notDecoded(us, "sinal " + name + " sem sentido na variante " +
                                      std::string(telephony::codeOf(variant_)));
        case Back::NextDnis:
            expect_ = Expect::Dnis;
            return;
        case Back::NextDnisToA:
            expect_ = Expect::Dnis;
            group_ = Group::A;
            return;
        case Back::DnisMinus1:
        case Back::DnisMinus2:
        case Back::DnisMinus3:
            expect_ = Expect::Repeat;
            return;
        case Back::Category:
            expect_ = Expect::Category;
            return;
        case Back::CategoryThenAni:
            expect_ = categoryHeard_ ? Expect::Ani : Expect::Category;
            return;
        case Back::NextAni:
            expect_ = Expect::Ani;
            return;
        case Back::ToGroupB:
            expect_ = Expect::CategoryThenB;
            return;
        case Back::ToGroupC:
            expect_ = Expect::CategoryThenC;
            return;
        case Back::Complete:
            expect_ = Expect::Nothing;
            return decoded(us, "sinal " + name + ": endereço completo");
        case Back::Refused:
            return notDecoded(us, "sinal " + name + ": congestionamento antes do endereço completo");
    }
}

std::string MfReader::progress() const {
    return std::to_string(numbers_.bNumber.size()) + " dígitos do número B e " +
           std::to_string(numbers_.aNumber.size()) + " do número A ouvidos";
}

void MfReader::decoded(std::int64_t us, std::string_view how) {
    if (numbers_.bNumber.empty()) return notDecoded(us, std::string(how) + " sem nenhum dígito do número B");
    numbers_.status = MfNumbers::Status::Decoded;
    say(us, "Passagem: números lidos (" + std::string(how) + "): B " + numbers_.bNumber + ", A " +
                (numbers_.aRestricted ? std::string("restrito") : numbers_.aNumber.empty() ? "-" : numbers_.aNumber));
}

void MfReader::notDecoded(std::int64_t us, std::string reason) {
    numbers_ = MfNumbers{};
    numbers_.status = MfNumbers::Status::NotDecoded;
    numbers_.reason = std::move(reason);
    say(us, "Passagem: números não lidos: " + numbers_.reason);
}

void MfReader::answered(std::int64_t us) {
    if (!done()) notDecoded(us, "atendida antes do fim da sequência MF (" + progress() + ")");
}

void MfReader::cleared(std::int64_t us) {
    if (!done()) notDecoded(us, "desligada antes do fim da sequência MF (" + progress() + ")");
}

}  // namespace kelthar::card
