// The spans' R2 settings on the card against the simulated far ends, in virtual time: each setting that the
// card hands to OpenR2 changes what happens on the line, and a world without settings behaves as always.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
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
    std::string outcome;  // what the call did, as summarize() says it
};

void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.name;
}

std::string text(bool yes) {
    return yes ? "sim" : "não";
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
            if (runUntil([&] { return world.farEnd(kPort).state() == FarEnd::State::Talking; }))
                said += " atendida";
            said += " cobrada=" + text(world.farEnd(kPort).last().charged);

            world.port(kPort).hangup();
        }
        for (const std::string& why :
             recorder.texts(static_cast<std::int16_t>(telephony::LineNote::CallDropped), kPort))
            said += (said.empty() ? "" : " ") + ("caiu: " + why);
        EXPECT_TRUE(runUntil([&] { return world.quiescent(); }));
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

    Recorder recorder;
    std::ostringstream report;
    World world;
};

TEST_P(R2SettingsTest, ChangesWhatHappensOnTheLine) {
    const SettingCase& c = GetParam();
    EXPECT_EQ(c.way == Way::In ? callIn() : callOut(), c.outcome) << report.str();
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
                    "toca B=2000 A=1133334444 atendida cobrada=sim fim=Normal Clearing"},
        SettingCase{"DefaultsOut", [](R2Setup&) {}, Way::Out,
                    "B=2000 A=1133334444 categoria=national_subscriber atendida fim=Normal Clearing"},
        SettingCase{"MaxDnisAsksForFewerDigits", [](R2Setup& r2) { network(r2).maxDnis = 2; }, Way::In,
                    "toca B=20 A=1133334444 atendida cobrada=sim fim=Normal Clearing"},
        SettingCase{"MaxAniTakesFewerDigits", [](R2Setup& r2) { network(r2).maxAni = 4; }, Way::In,
                    "toca B=2000 A=1133 atendida cobrada=sim fim=Normal Clearing"},
        SettingCase{"VariantMismatchFails",
                    [](R2Setup& r2) { network(r2).variant = telephony::R2Variant::MX; }, Way::In,
                    " erro do outro lado: Invalid Multi Frequency Tone fim="},
        SettingCase{"MatchingVariantWorks",
                    [](R2Setup& r2) {
                        network(r2).variant = telephony::R2Variant::MX;
                        r2.far[0].variant = telephony::R2Variant::MX;
                    },
                    Way::In, "toca B=2000 A= atendida cobrada=sim fim=Normal Clearing"},
        SettingCase{"CategorySent",
                    [](R2Setup& r2) { pabx(r2).category = R2Category::InternationalSubscriber; }, Way::Out,
                    "B=2000 A=1133334444 categoria=international_subscriber atendida fim=Normal Clearing"},
        SettingCase{"UnchargedAccept", [](R2Setup& r2) { network(r2).chargeCalls = false; }, Way::In,
                    "toca B=2000 A=1133334444 atendida cobrada=não fim=Normal Clearing"},
        SettingCase{"ForcedRelease", [](R2Setup& r2) { network(r2).forcedRelease = true; }, Way::In,
                    "toca B=2000 A=1133334444 atendida cobrada=sim fim=Forced Release"},
        SettingCase{"CollectCallRefused",
                    [](R2Setup& r2) {
                        network(r2).allowCollectCalls = false;
                        r2.far[0].category = R2Category::CollectCall;
                    },
                    Way::In,
                    "caiu: chamada recusada pela categoria collect_call (Collect Call Rejected) "
                    "fim=Unallocated Number"},
        SettingCase{"CategoryOutsideTheListRefused",
                    [](R2Setup& r2) {
                        network(r2).accepted = telephony::bitOf(R2Category::NationalSubscriber);
                        r2.far[0].category = R2Category::TestEquipment;
                    },
                    Way::In,
                    "caiu: chamada recusada pela categoria test_equipment (Unallocated Number) "
                    "fim=Unallocated Number"},
        SettingCase{"ImmediateAccept", [](R2Setup& r2) { network(r2).immediateAccept = true; }, Way::In,
                    "toca B=2000 A=1133334444 cobrada=não erro do outro lado: Forward Safety Timeout fim="}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::sim
