/*
 * Looks codes up by position in kResultTexts, whose order a static_assert keeps.
 */
#include "platform/card/ResultCodes.h"

namespace kelthar::card {

std::string resultText(std::int16_t value) {
    // Negatives and Count itself (26) fall through.
    if (value >= 0 && value < static_cast<std::int16_t>(Result::Count))
        return std::string(kResultTexts[static_cast<std::size_t>(value)].text);
    return "Código de erro desconhecido: " + std::to_string(value);
}

}  // namespace kelthar::card
