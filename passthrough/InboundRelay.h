#pragma once
// The inbound relay: a call from the public network is picked up, hears the announcement, is dialled again on
// the paired exchange-side port with its A- and B-numbers, and is bridged when answered. One handler per
// component event; each runs on the relay's thread for a port 1 to 60.
#include <cstdint>
#include <string_view>

#include "passthrough/Context.h"

namespace kelthar::passthrough {

inline constexpr std::string_view kAnnouncementFile = "Mensagem.wav";

void olibE1StateChange(Context& ctx, std::int16_t Port, std::int16_t State);
void olibCallerID(Context& ctx, std::int16_t Port, std::u16string_view Number);
void olibRingDetected(Context& ctx, std::int16_t Port);
void olibAfterPickup(Context& ctx, std::int16_t Port);
void olibPlayStop(Context& ctx, std::int16_t Port, std::int16_t StopStatus);
void olibAfterMakeCall(Context& ctx, std::int16_t Port, std::int16_t Status);
void olibCallStateChange(Context& ctx, std::int16_t Port, std::int16_t Status);

}  // namespace kelthar::passthrough
