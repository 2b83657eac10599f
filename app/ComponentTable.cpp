#include "app/ComponentTable.h"

#include <array>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/NullComponent.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"
#include "platform/sim/SimComponent.h"

namespace kelthar {

namespace {

using MakeComponent = std::unique_ptr<telephony::Component> (*)(const std::string& arg,
                                                                const OptionSet& isSet, std::FILE* out);

struct ComponentRow {
    std::string_view name;
    MakeComponent make;
};

// The simulated card takes a scenario and the options of its own; its far ends report on standard error.
std::unique_ptr<telephony::Component> makeSim(const std::string& arg, const OptionSet& isSet, std::FILE*) {
    return sim::makeSimComponent(arg, sim::SimOptions{!isSet("virtual-time"), isSet("demo"),
                                                      isSet("sim-report") ? &std::cerr : nullptr});
}

// The scripted component writes its trace on standard output.
std::unique_ptr<telephony::Component> makeScript(const std::string& arg, const OptionSet&, std::FILE* out) {
    if (arg.empty()) throw std::runtime_error("--component script precisa de um arquivo: script:ARQUIVO");
    return std::make_unique<platform::ScriptComponent>(platform::loadScript(arg), out);
}

std::unique_ptr<telephony::Component> makeNull(const std::string& arg, const OptionSet&, std::FILE*) {
    if (!arg.empty()) throw std::runtime_error("o componente null não recebe argumento");
    return std::make_unique<platform::NullComponent>();
}

constexpr std::array<ComponentRow, 3> kComponents{{
    {"sim", makeSim},
    {"script", makeScript},
    {"null", makeNull},
}};

}  // namespace

std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const OptionSet& isSet,
                                                    std::FILE* out) {
    const std::size_t colon = spec.find(':');
    std::string_view name = spec.substr(0, colon);
    const std::string arg(colon == std::string_view::npos ? std::string_view{} : spec.substr(colon + 1));
    if (name.empty()) name = kComponents.front().name;  // the simulated card unless told otherwise

    if (isSet("demo") && name != "sim")
        throw std::runtime_error("--demo só vale com o cartão simulado (--component sim)");
    for (const ComponentRow& row : kComponents)
        if (row.name == name) return row.make(arg, isSet, out);
    throw std::runtime_error("componente desconhecido: " + std::string(name) +
                             " (use sim[:ARQUIVO], script:ARQUIVO ou null)");
}

}  // namespace kelthar
