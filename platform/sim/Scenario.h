#pragma once
// Scenario files for `--component sim:FILE`: how the far ends behave and what they do when (see
// Scenarios.md). A file is parsed whole before the program starts, into one statement per line, as data;
// the statements are applied to the world when the library starts, and print back to an equivalent file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sim/CallPlan.h"
#include "platform/sim/Traffic.h"
#include "telephony/Component.h"

namespace kelthar::sim {

class World;

namespace statement {

// Settings: in force from the start, in file order.

// rede|pabx NUMBER|padrao BEHAVIOUR [options]. The plan's clip is the file name as written.
struct Plan {
    Side side{};
    std::string number;  // empty: padrao, any other number
    CallPlan plan;
    bool operator==(const Plan&) const = default;
};
struct Digits {  // digitos rede|pabx N
    Side side{};
    int count = 0;
    bool operator==(const Digits&) const = default;
};
struct Listen {  // ouvir HZ
    int hz = 0;
    bool operator==(const Listen&) const = default;
};
struct StartTraffic {  // trafego N [options]
    TrafficOptions options;
    bool operator==(const StartTraffic&) const = default;
};
struct CloseWhenDone {  // fecha-no-fim
    bool operator==(const CloseWhenDone&) const = default;
};

// Timed steps (em TIME ...): atMs counts from the start of the library. The far end of a port is on the
// side the port belongs to, so the side written before the port is not kept apart from it.

struct Call {  // em T rede|pabx PORT chama NUMBER de NUMBER [options]
    std::int64_t atMs = 0;
    int port = 0;
    std::string dnis, ani;
    CallPlan plan;
    bool operator==(const Call&) const = default;
};
struct Clear {  // em T rede|pabx PORT desliga
    std::int64_t atMs = 0;
    int port = 0;
    bool operator==(const Clear&) const = default;
};
struct Service {  // em T rede|pabx PORT fora-de-servico|em-servico
    std::int64_t atMs = 0;
    int port = 0;
    bool inService = false;
    bool operator==(const Service&) const = default;
};
struct Window {  // em T fecha|mostra-log
    std::int64_t atMs = 0;
    telephony::UserAction action{};
    bool operator==(const Window&) const = default;
};
struct Alarm {  // em T alarme CARD CODE ativa|limpa
    std::int64_t atMs = 0;
    int card = 0;
    int code = 0;
    bool on = false;
    bool operator==(const Alarm&) const = default;
};

}  // namespace statement

using Statement = std::variant<statement::Plan, statement::Digits, statement::Listen, statement::StartTraffic,
                               statement::CloseWhenDone, statement::Call, statement::Clear,
                               statement::Service, statement::Window, statement::Alarm>;

// A timed step, as opposed to a setting.
bool isTimed(const Statement& statement);

struct Scenario {
    std::filesystem::path folder;       // relative audio file names are taken from here
    std::vector<Statement> statements;  // in file order
    bool operator==(const Scenario&) const = default;

    // Applies the settings and schedules the steps, times counted from now.
    void apply(World& world) const;
    // Does what one statement says, now: a step's action whatever its time.
    void perform(World& world, const Statement& statement) const;
};

// The largest scenario read: scenarios are a few lines (traffic is one statement), and one with a timed
// call for every call of a busy day (some 90,000 lines) still fits.
inline constexpr std::size_t kMaxScenarioBytes = 4u << 20;

// Throws std::runtime_error("NAME:LINE: what is wrong"). Relative file names in the scenario are taken
// from `folder`.
Scenario parseScenario(std::string_view text, const std::string& name, const std::filesystem::path& folder);
Scenario parseScenario(std::istream& in, const std::string& name, const std::filesystem::path& folder);
// Reads a scenario file: a regular file of at most kMaxScenarioBytes, or std::runtime_error saying why not.
Scenario loadScenario(const std::filesystem::path& path);

// One statement per line; parsed with the same folder, the text gives back an equal scenario.
std::string printScenario(const Scenario& scenario);

}  // namespace kelthar::sim
