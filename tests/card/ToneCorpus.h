#pragma once
// Recorded speech and music to feed a tone detector, none of which holds a tone of the plan: the prompts and
// the hold music of Debian's telephony sound packages (8 kHz, 16-bit WAV), installed by tools/install-deps.sh.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/card/ToneCases.h"

namespace kelthar::card::tones {

struct Recording {
    std::string path;
    std::string kind;  // "speech" or "music"
    std::vector<std::int16_t> samples;
};

// Where the packages put their files.
inline constexpr const char* kPromptFolder = "/usr/share/asterisk/sounds";
inline constexpr const char* kMusicFolder = "/usr/share/asterisk/moh";

// Every 8 kHz mono WAV under the two folders, in name order; empty when the packages are missing.
std::vector<Recording> loadCorpus();

// The prompts one after another, up to `seconds`.
std::vector<std::int16_t> speechOf(const std::vector<Recording>& corpus, int seconds);

// `tone` with speech mixed under it, `belowDb` below the tone's level (the speech's level taken over its
// sounds, its pauses left out). Each offset takes another stretch of the speech.
std::vector<std::int16_t> withSpeech(const ToneCase& tone, int offsetMs, const std::vector<std::int16_t>& speech,
                                     double belowDb);

}  // namespace kelthar::card::tones
