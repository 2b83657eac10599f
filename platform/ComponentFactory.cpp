#include "platform/ComponentFactory.h"

#include <stdexcept>
#include <string>

#include "platform/NullComponent.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"

namespace kelthar::platform {

std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const ComponentOptions& options) {
    const std::size_t colon = spec.find(':');
    const std::string_view name = spec.substr(0, colon);
    const std::string arg(colon == std::string_view::npos ? std::string_view{} : spec.substr(colon + 1));

    if (name == "script") {
        if (arg.empty()) throw std::runtime_error("--component script precisa de um arquivo: script:ARQUIVO");
        return std::make_unique<ScriptComponent>(loadScript(arg), options.trace);
    }
    if (name == "null" || name.empty()) {
        if (!arg.empty()) throw std::runtime_error("o componente null não recebe argumento");
        return std::make_unique<NullComponent>();
    }
    throw std::runtime_error("componente desconhecido: " + std::string(name) +
                             " (use script:ARQUIVO ou null)");
}

}  // namespace kelthar::platform
