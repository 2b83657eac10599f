#pragma once
// A component with no card behind it: two cards, sixty ports, every operation succeeds and no event is ever
// raised. Lets the window run where no other component is chosen.
#include "telephony/Component.h"

namespace kelthar::platform {

class NullComponent : public telephony::Component {
public:
    void loadState(std::span<const std::uint8_t> block) override;
    void attach(telephony::ComponentHost&) override {}
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override;
};

}  // namespace kelthar::platform
