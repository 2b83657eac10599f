/*
 * Makes the scratch paths and tone recordings that the card's tests play.
 */
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/sim/support/SimHarness.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::sim::testing {

// The counter makes repeated names distinct within the process: two calls with "tone.wav" could
// give sim-1-tone.wav and sim-2-tone.wav.
std::filesystem::path tempPath(const std::string& name) {
    static int serial = 0;
    return ::kelthar::testing::processScratch() / ("sim-" + std::to_string(++serial) + "-" + name);
}

TempWav::TempWav(double hz, int ms, int rate) {
    path_ = tempPath("tone.wav");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
    // The cast comes first so that the product is not computed in int. At 8000 Hz, 500 ms gives
    // 4000 samples.
    std::vector<short> samples(static_cast<std::size_t>(rate) * ms / 1000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<short>(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing completes the WAV header, so the file is ready to be read once the constructor
    // returns.
    sf_close(file);
}

}  // namespace kelthar::sim::testing
