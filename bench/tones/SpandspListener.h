#pragma once
// spandsp's detectors, set up for the same tones as the card's default plan: a supervisory-tone detector with
// busy, congestion and ring-back, a CNG detector and a CED-or-preamble detector. Fed the same A-law blocks.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/card/ToneDetector.h"

struct super_tone_rx_state_s;
struct super_tone_rx_descriptor_s;
struct modem_connect_tones_rx_state_s;

namespace kelthar::card::tones {

class SpandspListener {
public:
    SpandspListener();
    ~SpandspListener();
    SpandspListener(const SpandspListener&) = delete;
    SpandspListener& operator=(const SpandspListener&) = delete;

    // What the detectors reported during this block (most blocks: nothing).
    Heard feed(std::span<const std::uint8_t> block);

private:
    static void onSupervisory(void* self, int code, int level, int delay);
    static void onFax(void* self, int code, int level, int delay);

    super_tone_rx_descriptor_s* descriptor_;
    super_tone_rx_state_s* supervisory_;
    modem_connect_tones_rx_state_s* cng_;
    modem_connect_tones_rx_state_s* answer_;
    std::vector<int> toneIds_;  // descriptor tone id -> Heard
    Heard heard_ = Heard::Nothing;
};

}  // namespace kelthar::card::tones
