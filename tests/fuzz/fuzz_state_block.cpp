// Fuzz target: the component's stored state block. Any bytes either give settings that store and read back
// unchanged, or are refused with the block's own error; nothing else may happen.
#include <cstdint>
#include <span>
#include <stdexcept>

#include "telephony/StateBlock.h"
#include "tests/fuzz/EventCount.h"
#include "tests/fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelthar;
    fuzz::eventCount().add();
    telephony::StoredSettings settings;
    try {
        settings = telephony::parseStateBlock(std::span(data, size));
    } catch (const std::runtime_error& refused) {
        FUZZ_REQUIRE(fuzz::startsWith(refused.what(), "Bloco de estado do componente inválido: "),
                     "unexpected refusal: %s", refused.what());
        return 0;
    }
    FUZZ_REQUIRE(size == telephony::kStateBlockSize, "a block of %zu bytes was accepted", size);
    const auto stored = telephony::makeStateBlock(settings);
    const telephony::StoredSettings again = telephony::parseStateBlock(stored);
    FUZZ_REQUIRE(again.DriverEnabled == settings.DriverEnabled &&
                     again.StockSigPath == settings.StockSigPath && again.ConfigPath == settings.ConfigPath,
                 "settings changed when stored and read back");
    return 0;
}
