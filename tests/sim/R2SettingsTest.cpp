// The spans' R2 settings on the card against the simulated far ends, in virtual time: each setting that the
// card hands to OpenR2 changes what happens on the line, and a world without settings behaves as always. For
// a call arriving, the card's own R2 trace of it is summed up too: the digits in the order they came and the
// line signals the card sent, so that a setting that only reorders or times the exchange shows as well.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/World.h"
#include "telephony/LineNotes.h"
#include "telephony/TextCodec.h"

namespace kelthar::sim {
namespace {

using telephony::Ev;
using telephony::R2Category;
using telephony::R2SpanSettings;

struct Recorder : EventSink {
    std::vector<telephony::Event> events;
    void post(telephony::Event event) override { events.push_back(std::move(event)); }

    // The texts that event or note `id` carried as its second argument on `port`.
    std::vector<std::string> texts(std::int16_t id, int port) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.dispId == id && std::get<std::int16_t>(e.args[0]) == port &&
                std::holds_alternative<std::u16string>(e.args[1]))
                out.push_back(telephony::toNarrow(std::get<std::u16string>(e.args[1])));
        return out;
    }
    bool any(Ev id, int port) const {
        for (const auto& e : events)
            if (e.dispId == static_cast<std::int16_t>(id) && std::get<std::int16_t>(e.args[0]) == port)
                return true;
        return false;
    }
};

enum class Way { In, Out };  // the network's far end calls port 5; port 35 calls the PABX's far end

struct SettingCase {
    const char* name;
    std::function<void(R2Setup&)> set;
    Way way;
    std::string outcome;  // what the call did, as callIn() or callOut() say it
    std::string trace{};  // for a call arriving: its R2 trace as signalling() sums it up
};

void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.name;
}

std::string text(bool yes) {
    return yes ? "sim" : "não";
}

// A call's trace (lines of "age<TAB>entry") summed up: each run of B- or A-number digits as it came ("B 2",
// "A 1133334444"), the end of the A-number, and each line signal the card sent by its name; the first signal
// after the answer carries how long after it it went ("+400 ms CLEAR BACK").
std::string signalling(const std::string& trace) {
    constexpr std::string_view kDnis = "Getting DNIS digit ", kAni = "Getting ANI digit ",
                               kTx = "CAS Tx >> [";
    std::vector<std::string> said;
    char run = 0;           // the number whose digits the last entry of `said` is gathering
    long answeredAge = -1;  // the answer's age, until the next signal sent
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const long age = std::stol(line.substr(0, tab));
        const std::string entry = line.substr(tab + 1);
        const auto digit = [&](std::string_view prefix, char number) {
            if (entry.rfind(prefix, 0) != 0 || entry.size() <= prefix.size()) return false;
            if (run != number) said.push_back(std::string(1, number) + " ");
            said.back() += entry[prefix.size()];
            run = number;
            return true;
        };
        if (digit(kDnis, 'B') || digit(kAni, 'A')) continue;
        if (entry == "Got end of ANI") {
            said.push_back("fim de A");
            run = 0;
        } else if (entry.rfind(kTx, 0) == 0) {
            const std::string name = entry.substr(kTx.size(), entry.find(']') - kTx.size());
            said.push_back(answeredAge < 0 ? name : "+" + std::to_string(answeredAge - age) + " ms " + name);
            answeredAge = name == "ANSWER" ? age : -1;
            run = 0;
        }
    }
    std::string out;
    for (const std::string& part : said) out += (out.empty() ? "" : ", ") + part;
    return out;
}

class R2SettingsTest : public ::testing::TestWithParam<SettingCase> {
protected:
    R2SettingsTest() : world(recorder, &report, setup()) {
        world.setStarted(true);
        for (int p = 1; p <= World::kPorts; ++p) world.port(p).createThread();
        CallPlan answers;
        answers.rings = 1;
        world.setDefaultPlan(Side::Pabx, answers);
    }

    static R2Setup setup() {
        R2Setup r2;
        GetParam().set(r2);
        return r2;
    }

    bool runUntil(const std::function<bool()>& done, int maxMs = 60'000) {
        for (int ms = 0; ms < maxMs; ms += kTickMs) {
            world.tick();
            if (done()) return true;
        }
        return false;
    }

    // A call from the network to the card: picked up at the first ring, then cleared by the card.
    std::string callIn() {
        constexpr int kPort = 5;
        EXPECT_TRUE(world.farEnd(kPort).call("1133334444", "2000", CallPlan{}));
        std::string said;
        if (runUntil([&] { return recorder.any(Ev::OnRingDetected, kPort); }, 20'000)) {
            said += "toca B=" + world.port(kPort).bNumber();
            for (const std::string& ani : recorder.texts(static_cast<std::int16_t>(Ev::OnCallerID), kPort))
                said += " A=" + ani;
            world.port(kPort).pickup();
            if (runUntil([&] { return world.farEnd(kPort).state() == FarEnd::State::Talking; })) {
                said += " atendida";
                // The call stays up long enough for a double answer (clear back, then answer again) to end.
                if (runUntil([&] { return world.farEnd(kPort).state() != FarEnd::State::Talking; }, kTalkMs))
                    said += " caiu falando";
            }
            said += " cobrada=" + text(world.farEnd(kPort).last().charged);

            world.port(kPort).hangup();
        }
        for (const std::string& category :
             recorder.texts(static_cast<std::int16_t>(telephony::LineNote::Category), kPort))
            said += (said.empty() ? "" : " ") + ("categoria=" + category);
        for (const std::string& why :
             recorder.texts(static_cast<std::int16_t>(telephony::LineNote::CallDropped), kPort))
            said += (said.empty() ? "" : " ") + ("caiu: " + why);
        EXPECT_TRUE(runUntil([&] { return world.quiescent(); }));
        for (const std::string& trace :
             recorder.texts(static_cast<std::int16_t>(telephony::LineNote::CallTrace), kPort))
            traced += signalling(trace);
        if (!world.farEnd(kPort).last().error.empty())
            said += " erro do outro lado: " + world.farEnd(kPort).last().error;
        return said + " fim=" + world.farEnd(kPort).last().cause;
    }

    // A call from the card to the PABX, hung up by the card once answered.
    std::string callOut() {
        constexpr int kPort = 35;
        world.port(kPort).setANumber("1133334444");
        EXPECT_EQ(world.port(kPort).makeCall("2000"), Result::Ok);
        EXPECT_TRUE(runUntil([&] { return recorder.any(Ev::OnAfterMakeCall, kPort); }));
        const FarEnd::Record& far = world.farEnd(kPort).last();
        std::string said = "B=" + far.dnis + " A=" + far.ani + " categoria=" + far.category;
        if (world.port(kPort).state() == CardPort::State::Connected) said += " atendida";
        world.port(kPort).hangup();
        EXPECT_TRUE(runUntil([&] { return world.quiescent(); }));
        return said + " fim=" + world.farEnd(kPort).last().cause;
    }

    static constexpr int kTalkMs = 1500;

    Recorder recorder;
    std::ostringstream report;
    World world;
    std::string traced;  // the call's trace summed up, by callIn()
};

TEST_P(R2SettingsTest, ChangesWhatHappensOnTheLine) {
    const SettingCase& c = GetParam();
    EXPECT_EQ(c.way == Way::In ? callIn() : callOut(), c.outcome) << report.str();
    if (c.way == Way::In) {
        EXPECT_EQ(traced, c.trace);
    }
}

R2SpanSettings& network(R2Setup& r2) {
    return r2.card[0];
}
R2SpanSettings& pabx(R2Setup& r2) {
    return r2.card[1];
}

INSTANTIATE_TEST_SUITE_P(
    Settings, R2SettingsTest,
    ::testing::Values(
        SettingCase{"DefaultsIn", [](R2Setup&) {}, Way::In,
                    "toca B=2000 A=1133334444 atendida cobrada=sim categoria=national_subscriber fim=Normal "
                    "Clearing",
                    "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        SettingCase{"DefaultsOut", [](R2Setup&) {}, Way::Out,
                    "B=2000 A=1133334444 categoria=national_subscriber atendida fim=Normal Clearing"},
        SettingCase{
            "MaxDnisAsksForFewerDigits", [](R2Setup& r2) { network(r2).maxDnis = 2; }, Way::In,
            "toca B=20 A=1133334444 atendida cobrada=sim categoria=national_subscriber fim=Normal Clearing",
            "SEIZE ACK, B 2, A 1133334444, fim de A, B 0, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        SettingCase{
            "MaxAniTakesFewerDigits", [](R2Setup& r2) { network(r2).maxAni = 4; }, Way::In,
            "toca B=2000 A=1133 atendida cobrada=sim categoria=national_subscriber fim=Normal Clearing",
            "SEIZE ACK, B 2, A 1133, B 000, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        SettingCase{"VariantMismatchFails",
                    [](R2Setup& r2) { network(r2).variant = telephony::R2Variant::MX; }, Way::In,
                    " erro do outro lado: Invalid Multi Frequency Tone fim=", "SEIZE ACK, B 2000, IDLE"},
        SettingCase{"MatchingVariantWorks",
                    [](R2Setup& r2) {
                        network(r2).variant = telephony::R2Variant::MX;
                        r2.far[0].variant = telephony::R2Variant::MX;
                    },
                    Way::In,
                    "toca B=2000 A= atendida cobrada=sim categoria=national_subscriber fim=Normal Clearing",
                    "SEIZE ACK, B 2000, A 1133334444, fim de A, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        SettingCase{"CategorySent",
                    [](R2Setup& r2) { pabx(r2).category = R2Category::InternationalSubscriber; }, Way::Out,
                    "B=2000 A=1133334444 categoria=international_subscriber atendida fim=Normal Clearing"},
        SettingCase{"UnchargedAccept", [](R2Setup& r2) { network(r2).chargeCalls = false; }, Way::In,
                    "toca B=2000 A=1133334444 atendida cobrada=não categoria=national_subscriber fim=Normal "
                    "Clearing",
                    "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        SettingCase{
            "ForcedRelease", [](R2Setup& r2) { network(r2).forcedRelease = true; }, Way::In,
            "toca B=2000 A=1133334444 atendida cobrada=sim categoria=national_subscriber fim=Forced Release",
            "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, ANSWER, +1540 ms FORCED RELEASE, IDLE"},
        SettingCase{"CollectCallRefused",
                    [](R2Setup& r2) {
                        network(r2).allowCollectCalls = false;
                        r2.far[0].category = R2Category::CollectCall;
                    },
                    Way::In,
                    "categoria=collect_call caiu: chamada recusada pela categoria collect_call (Collect Call "
                    "Rejected) "
                    "fim=Unallocated Number",
                    "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, IDLE"},
        SettingCase{"CategoryOutsideTheListRefused",
                    [](R2Setup& r2) {
                        network(r2).accepted = telephony::bitOf(R2Category::NationalSubscriber);
                        r2.far[0].category = R2Category::TestEquipment;
                    },
                    Way::In,
                    "categoria=test_equipment caiu: chamada recusada pela categoria test_equipment "
                    "(Unallocated Number) "
                    "fim=Unallocated Number",
                    "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, IDLE"},
        SettingCase{"ImmediateAccept", [](R2Setup& r2) { network(r2).immediateAccept = true; }, Way::In,
                    "toca B=2000 A=1133334444 cobrada=não categoria=national_subscriber erro do outro lado: "
                    "Forward Safety Timeout fim=",
                    "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, ANSWER, +29880 ms IDLE"},
        // Brazil asks for the A-number after the first B-digit; without that, for the whole B-number first.
        SettingCase{
            "DnisFirst", [](R2Setup& r2) { network(r2).aniFirst = false; }, Way::In,
            "toca B=2000 A=1133334444 atendida cobrada=sim categoria=national_subscriber fim=Normal Clearing",
            "SEIZE ACK, B 2000, A 1133334444, fim de A, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        // OpenR2 asks for the A-number through its category request: skipping the category skips the
        // A-number, and where the A-number comes after the first B-digit (Brazil), the B-number stops there.
        SettingCase{"SkipCategory", [](R2Setup& r2) { network(r2).skipCategory = true; }, Way::In,
                    "toca B=2 A= atendida cobrada=sim categoria=national_subscriber fim=Normal Clearing",
                    "SEIZE ACK, B 2, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        SettingCase{"SkipCategoryDnisFirst",
                    [](R2Setup& r2) {
                        network(r2).skipCategory = true;
                        network(r2).aniFirst = false;
                    },
                    Way::In,
                    "toca B=2000 A= atendida cobrada=sim categoria=national_subscriber fim=Normal Clearing",
                    "SEIZE ACK, B 2000, ANSWER, +1540 ms CLEAR BACK, IDLE"},
        // The card clears back 400 ms after its answer, to answer again 400 ms later (a collect call's
        // exchange drops the call there); the simulated network takes the clear back as the end and clears
        // forward first.
        SettingCase{
            "DoubleAnswer", [](R2Setup& r2) { network(r2).doubleAnswer = true; }, Way::In,
            "toca B=2000 A=1133334444 atendida caiu falando cobrada=sim categoria=national_subscriber "
            "fim=Normal Clearing",
            "SEIZE ACK, B 2, A 1133334444, fim de A, B 000, ANSWER, +400 ms CLEAR BACK, CLEAR BACK, IDLE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::sim
