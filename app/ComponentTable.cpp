#include "app/ComponentTable.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "host/SpanLock.h"
#include "platform/NullComponent.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"
#include "platform/dahdi/DahdiComponent.h"
#include "platform/dahdi/KernelSys.h"
#include "platform/dahdisim/DahdiSimComponent.h"
#include "platform/sim/SimComponent.h"

namespace kelthar {

std::string defaultComponent(const char* controlDevice) {
    return ::access(controlDevice, F_OK) == 0 ? "dahdi" : "sim";
}

namespace {

using MakeComponent = std::unique_ptr<telephony::Component> (*)(const std::string& arg,
                                                                const OptionSet& isSet, std::FILE* out,
                                                                const OperatorLog& log,
                                                                const telephony::R2Settings& r2);

enum class Argument { None, Optional, Required };

struct ComponentRow {
    std::string_view name;
    std::string_view usage;                     // how the command line names it
    Argument argument;                          // what may follow the colon (a file, the spans)
    std::span<const std::string_view> options;  // the options that belong to it alone
    MakeComponent make;
    void (*checkArg)(const std::string& arg) = nullptr;  // throws UsageError for an argument it cannot take
};

// The simulated card takes a scenario and the options of its own; its far ends report on standard error.
std::unique_ptr<telephony::Component> makeSim(const std::string& arg, const OptionSet& isSet, std::FILE*,
                                              const OperatorLog&, const telephony::R2Settings& r2) {
    return sim::makeSimComponent(arg, sim::SimOptions{!isSet("virtual-time"), isSet("demo"),
                                                      isSet("sim-report") ? &std::cerr : nullptr, r2});
}

// The DAHDI line on the simulated kernel, always in real time; the same scenarios and reports as `sim`.
std::unique_ptr<telephony::Component> makeDahdiSim(const std::string& arg, const OptionSet& isSet,
                                                   std::FILE*, const OperatorLog& log,
                                                   const telephony::R2Settings& r2) {
    return dahdisim::makeDahdiSimComponent(
        arg, sim::SimOptions{true, isSet("demo"), isSet("sim-report") ? &std::cerr : nullptr, r2}, log);
}

// The scripted component writes its trace on standard output.
std::unique_ptr<telephony::Component> makeScript(const std::string& arg, const OptionSet&, std::FILE* out,
                                                 const OperatorLog&, const telephony::R2Settings&) {
    return std::make_unique<platform::ScriptComponent>(platform::loadScript(arg), out);
}

std::unique_ptr<telephony::Component> makeNull(const std::string&, const OptionSet&, std::FILE*,
                                               const OperatorLog&, const telephony::R2Settings&) {
    return std::make_unique<platform::NullComponent>();
}

// The DAHDI spans a `dahdi` argument names; a usage error for anything else.
std::array<int, 2> dahdiSpans(const std::string& arg) {
    try {
        return dahdi::parseSpans(arg);
    } catch (const std::invalid_argument& mistake) {
        throw UsageError(mistake.what());
    }
}

void checkDahdi(const std::string& arg) {
    dahdiSpans(arg);
}

// The real card through DAHDI, on the spans the argument names (1 and 2 unless named). One program per pair:
// a second one on the same spans ends here with the lock's message.
std::unique_ptr<telephony::Component> makeDahdi(const std::string& arg, const OptionSet&, std::FILE*,
                                                const OperatorLog& log, const telephony::R2Settings& r2) {
    const std::array<int, 2> spans = dahdiSpans(arg);
    // What the component's line uses and what keeps the pair to this program, for as long as it runs.
    struct Held {
        Held(int first, int second) : lock(first, second) {}
        SpanLock lock;
        dahdi::KernelSys sys;
    };
    auto held = std::make_shared<Held>(spans[0], spans[1]);
    dahdi::DahdiSys& sys = held->sys;
    return std::make_unique<dahdi::DahdiComponent>(sys, spans, log, std::move(held), dahdi::steadyClock(),
                                                   dahdi::IoIntervals{}, r2);
}

constexpr std::array<std::string_view, 3> kSimOptions{"demo", "sim-report", "virtual-time"};
constexpr std::array<std::string_view, 2> kDahdiSimOptions{"demo", "sim-report"};  // real time only

constexpr std::array<ComponentRow, 5> kComponents{{
    {"sim", "sim[:ARQUIVO]", Argument::Optional, kSimOptions, makeSim, nullptr},
    {"script", "script:ARQUIVO", Argument::Required, {}, makeScript, nullptr},
    {"null", "null", Argument::None, {}, makeNull, nullptr},
    {"dahdi", "dahdi[:S1,S2]", Argument::Optional, {}, makeDahdi, checkDahdi},
    {"dahdi-sim", "dahdi-sim[:ARQUIVO]", Argument::Optional, kDahdiSimOptions, makeDahdiSim, nullptr},
}};

// "sim[:ARQUIVO], script:ARQUIVO, ... ou dahdi-sim[:ARQUIVO]", from the rows.
std::string usages() {
    std::string list;
    for (std::size_t i = 0; i < kComponents.size(); ++i) {
        if (i > 0) list += i + 1 == kComponents.size() ? " ou " : ", ";
        list += kComponents[i].usage;
    }
    return list;
}

// "o componente sim (--component sim[:ARQUIVO])", or "os componentes sim (...) e dahdi-sim (...)": the rows
// that take `option`.
std::string takersOf(std::string_view option) {
    std::vector<std::string> takers;
    for (const ComponentRow& row : kComponents)
        if (std::find(row.options.begin(), row.options.end(), option) != row.options.end())
            takers.push_back(std::string(row.name) + " (--component " + std::string(row.usage) + ")");
    std::string list = takers.size() == 1 ? "o componente " : "os componentes ";
    for (std::size_t i = 0; i < takers.size(); ++i)
        list += (i == 0 ? "" : i + 1 == takers.size() ? " e " : ", ") + takers[i];
    return list;
}

struct Spec {
    const ComponentRow& row;
    std::string arg;
};

// The row `spec` names and its argument, every rule of the table checked.
Spec resolve(std::string_view spec, const OptionSet& isSet) {
    const std::size_t colon = spec.find(':');
    const std::string_view name = spec.substr(0, colon);
    const bool hasArg = colon != std::string_view::npos;
    const std::string arg(hasArg ? spec.substr(colon + 1) : std::string_view{});

    const auto row = std::find_if(kComponents.begin(), kComponents.end(),
                                  [&](const ComponentRow& r) { return r.name == name; });
    if (row == kComponents.end())
        throw UsageError("componente desconhecido: " + std::string(name) + " (use " + usages() + ")");
    if (row->argument == Argument::None && hasArg)
        throw UsageError("o componente " + std::string(name) + " não recebe argumento: --component " +
                         std::string(row->usage));
    if (row->argument == Argument::Required && arg.empty())
        throw UsageError("--component " + std::string(name) +
                         " precisa de um arquivo: " + std::string(row->usage));
    if (hasArg && arg.empty())
        throw UsageError("--component " + std::string(name) +
                         ": falta o argumento depois de ':' (--component " + std::string(row->usage) + ")");

    // An option of another component's would be silently ignored: say so instead, naming every component
    // that takes it.
    for (const ComponentRow& other : kComponents)
        for (const std::string_view option : other.options)
            if (isSet(option) &&
                std::find(row->options.begin(), row->options.end(), option) == row->options.end())
                throw UsageError("--" + std::string(option) + " só vale com " + takersOf(option));
    if (row->checkArg) row->checkArg(arg);
    return {*row, arg};
}

}  // namespace

std::optional<std::array<int, 2>> componentSpans(std::string_view spec) {
    const std::size_t colon = spec.find(':');
    const std::string_view name = spec.substr(0, colon);
    if (name == "dahdi") return dahdiSpans(colon == std::string_view::npos ? "" : std::string(spec.substr(colon + 1)));
    if (name == "dahdi-sim") return dahdisim::kSpans;
    return std::nullopt;
}

void checkComponent(std::string_view spec, const OptionSet& isSet) {
    resolve(spec, isSet);
}

std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const OptionSet& isSet,
                                                    std::FILE* out, const OperatorLog& log,
                                                    const telephony::R2Settings& r2) {
    const Spec resolved = resolve(spec, isSet);
    return resolved.row.make(resolved.arg, isSet, out, log, r2);
}

}  // namespace kelthar
