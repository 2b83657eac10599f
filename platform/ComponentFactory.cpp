/*
 * Splits the spec into a name and an argument and builds the matching component, throwing on an
 * unknown name or an argument that does not fit instead of falling back to another component.
 */
#include "platform/ComponentFactory.h"

#include <stdexcept>
#include <string>

#include "platform/NullComponent.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"
#include "platform/sim/SimComponent.h"

namespace kelthar::platform {

std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const ComponentOptions& options) {
    const std::size_t colon = spec.find(':');
    const std::string_view name = spec.substr(0, colon);
    // Only the first colon splits: "script:a:b" gives the argument "a:b". Without a colon, npos
    // makes the name the whole spec and the argument stays empty.
    const std::string arg(colon == std::string_view::npos ? std::string_view{} : spec.substr(colon + 1));

    // Checked before anything is built. An empty name passes because it selects sim too.
    if (options.demo && name != "sim" && !name.empty())
        throw std::runtime_error("--demo só vale com o cartão simulado (--component sim)");
    if (name == "sim" || name.empty())
        return sim::makeSimComponent(arg, sim::SimOptions{options.realTime, options.demo, options.simReport});
    if (name == "script") {
        if (arg.empty()) throw std::runtime_error("--component script precisa de um arquivo: script:ARQUIVO");
        return std::make_unique<ScriptComponent>(loadScript(arg), options.trace);
    }
    if (name == "null") {
        if (!arg.empty()) throw std::runtime_error("o componente null não recebe argumento");
        return std::make_unique<NullComponent>();
    }
    throw std::runtime_error("componente desconhecido: " + std::string(name) +
                             " (use sim[:ARQUIVO], script:ARQUIVO ou null)");
}

}  // namespace kelthar::platform
