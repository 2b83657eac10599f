// The MF reader of a bridge on its own, fed the audio of both directions of a compelled sequence made here
// sample by sample: tones that begin anywhere in a block, at the levels and twist the registers must take,
// under noise and with the other direction's tones leaking in, for the signal sequences of several variants.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/card/MfReader.h"
#include "tests/card/MfSequence.h"

namespace kelthar::card {
namespace {

using telephony::R2Category;
using telephony::R2Variant;
using namespace kelthar::card::testing;

struct ReaderCase {
    const char* name;
    R2Variant variant;
    std::vector<Step> steps;
    MfNumbers expected;
    std::int64_t clearAtMs = -1;  // either side clears then
};

void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name;
}

MfNumbers decoded(std::string b, std::string a, std::optional<R2Category> category, bool restricted = false) {
    MfNumbers n;
    n.status = MfNumbers::Status::Decoded;
    n.bNumber = std::move(b);
    n.aNumber = std::move(a);
    n.category = category;
    n.aRestricted = restricted;
    return n;
}

MfNumbers notDecoded() {
    MfNumbers n;
    n.status = MfNumbers::Status::NotDecoded;
    return n;
}

// Brazil, the A-number asked for after the B-number's first digit: A-5 asks the category, then each A-number
// digit; A-1 returns to the B-number; A-3 ends it, and group II is answered from group B.
std::vector<Step> brazilAniFirst(const std::string& b, const std::string& a, int category = 1, bool restricted = false) {
    std::vector<Step> steps{{digits(b)[0], 5}, {category, 5}};
    ani(steps, a, 5, b.size() > 1 ? 1 : 3, restricted);
    dnis(steps, b.substr(1), 1, 3);
    steps.push_back({category, 1});
    return steps;
}

// ITU: the B-number first, the category and A-number after it, A-6 closing without group B.
std::vector<Step> ituAfter(const std::string& b, const std::string& a) {
    std::vector<Step> steps;
    dnis(steps, b, 1, 5);
    steps.push_back({1, 5});
    ani(steps, a, 5, 6);
    return steps;
}

// Mexico: A-6 asks the category and goes to group C, where C-1 asks the A-number, C-3 changes to group B.
std::vector<Step> mexico(const std::string& b, const std::string& a) {
    std::vector<Step> steps;
    dnis(steps, b, 1, 6);
    steps.push_back({1, 1});
    for (const int s : digits(a)) steps.push_back({s, 1});
    steps.back().backward = 3;
    steps.push_back({1, 1});
    return steps;
}

std::vector<ReaderCase> cases() {
    std::vector<ReaderCase> all{
        {"BrazilAniFirst", R2Variant::BR, brazilAniFirst("1133334444", "2001"),
         decoded("1133334444", "2001", R2Category::NationalSubscriber)},
        {"BrazilOneDigit", R2Variant::BR, brazilAniFirst("1", "55"), decoded("1", "55", R2Category::NationalSubscriber)},
        {"BrazilLong", R2Variant::BR, brazilAniFirst("005511987654321", "551133334444", 2),
         decoded("005511987654321", "551133334444", R2Category::NationalPrioritySubscriber)},
        {"BrazilRestricted", R2Variant::BR, brazilAniFirst("190", "", 1, true),
         decoded("190", "", R2Category::NationalSubscriber, true)},
        {"ItuAniAfter", R2Variant::ITU, ituAfter("12345", "2001"), decoded("12345", "2001", R2Category::NationalSubscriber)},
        {"MexicoGroupC", R2Variant::MX, mexico("5587654321", "5512345678"),
         decoded("5587654321", "5512345678", R2Category::NationalSubscriber)},
        {"ClearedInTheMiddleOfTheDigits", R2Variant::BR, brazilAniFirst("1133334444", "2001"), notDecoded(), 1500},
        {"SignalWithNoMeaningInItsGroup", R2Variant::BR, {{1, 5}, {1, 5}, {2, 13}, {3, 1}}, notDecoded()},
        {"ForwardSignalNobodyAskedFor", R2Variant::BR, {{1, 1}, {2, 0}, {3, 1}}, notDecoded()},
    };
    // A pulsed backward signal alone (no forward tone) still counts: group B's answer after address complete.
    std::vector<Step> pulsed;
    dnis(pulsed, "4321", 1, 3);
    pulsed.push_back({1, 0});
    pulsed.push_back({0, 1});
    all.push_back({"PulsedGroupBAnswer", R2Variant::BR, pulsed, decoded("4321", "", R2Category::NationalSubscriber)});
    return all;
}

struct LineCase {
    const char* name;
    Line line;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class MfReaderTest : public ::testing::TestWithParam<std::tuple<ReaderCase, LineCase>> {};

TEST_P(MfReaderTest, ReadsTheNumbersOrSaysItCouldNot) {
    const auto& [c, line] = GetParam();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::string trace;
        MfReader reader(c.variant, [&](std::int64_t us, std::string_view text) {
            trace += std::to_string(us / 1000) + " " + std::string(text) + "\n";
        });
        Sequence(c.steps, line.line, seed).play(reader, c.clearAtMs);
        if (c.clearAtMs >= 0) reader.cleared(c.clearAtMs * 1000);
        reader.cleared(999'000'000);  // the call ends: a sequence not over by now is not read
        MfNumbers got = reader.numbers();
        if (got.status == MfNumbers::Status::NotDecoded) {
            EXPECT_FALSE(got.reason.empty());
            got.reason.clear();
        }
        EXPECT_EQ(got, c.expected) << "seed " << seed << ": " << reader.numbers().reason << "\n" << trace;
    }
}

// A sequence that stops half way (or never starts) is given up once nothing has been signalled for a while,
// and the reader looks at nothing more.
TEST(MfReader, GivesUpOnASequenceThatFallsSilent) {
    std::vector<Step> steps;
    dnis(steps, "113", 1, 1);
    const Sequence sequence(steps, Line{}, 4);
    MfReader reader(R2Variant::BR);
    sequence.play(reader);
    const Block silence = idleBlock();
    std::int64_t us = static_cast<std::int64_t>(sequence.blocks()) * kTickUs;
    for (; us < MfReader::kQuietUs - 1'000'000; us += kTickUs) reader.forward(silence, us);
    EXPECT_FALSE(reader.done());
    for (; us < MfReader::kQuietUs + 2'000'000 && !reader.done(); us += kTickUs) reader.backward(silence, us);
    ASSERT_TRUE(reader.done());
    EXPECT_EQ(reader.numbers().status, MfNumbers::Status::NotDecoded);
    EXPECT_TRUE(reader.numbers().bNumber.empty()) << "three digits of a number are not a number";
    EXPECT_NE(reader.numbers().reason.find("nenhum sinal MF"), std::string::npos) << reader.numbers().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MfReaderTest,
    ::testing::Combine(::testing::ValuesIn(cases()),
                       ::testing::Values(LineCase{"Clean", {}}, LineCase{"Loud", {-5, 0, -99, -99}},
                                         LineCase{"Weak", {-32, 0, -99, -99}},
                                         LineCase{"Twisted", {-15, 5, -99, -99}},
                                         LineCase{"Noisy", {-20, 0, -45, -99}},
                                         LineCase{"EchoOfTheOtherWay", {-12, 0, -60, -12}})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kelthar::card
