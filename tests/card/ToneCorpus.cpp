/*
 * Loads recorded speech and music from disk and mixes speech with rendered tones. Files that
 * cannot be used are dropped on the way, so a missing folder yields fewer recordings and not an
 * error, and callers must check for an empty corpus. The loaded recordings feed speechOf, whose
 * joined samples withSpeech then lays under a tone from render at a chosen level.
 */
#include "tests/card/ToneCorpus.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kelthar::card::tones {

namespace {

// An empty result stands for a file that did not open, has another rate or is not mono; collect
// leaves it out.
std::vector<std::int16_t> readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<std::int16_t> samples;
    if (info.samplerate == 8000 && info.channels == 1) {
        samples.resize(static_cast<std::size_t>(info.frames));
        // Cut to the number of samples really read, so a short read leaves no tail of zeros.
        samples.resize(static_cast<std::size_t>(sf_read_short(file, samples.data(), info.frames)));
    }
    sf_close(file);
    return samples;
}

void collect(const std::filesystem::path& folder, const std::string& kind, std::vector<Recording>& out) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::follow_directory_symlink, error))
        if (entry.path().extension() == ".wav") paths.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the joined speech, and so the stretch each
    // offset gets, the same between runs.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths)
        if (auto samples = readWav(path); !samples.empty()) out.push_back({path.string(), kind, std::move(samples)});
}

}  // namespace

std::vector<Recording> loadCorpus() {
    std::vector<Recording> corpus;
    collect(kPromptFolder, "speech", corpus);
    collect(kMusicFolder, "music", corpus);
    return corpus;
}

// The length is checked before a whole recording is added, so the last one can carry the result
// past the limit.
std::vector<std::int16_t> speechOf(const std::vector<Recording>& corpus, int seconds) {
    std::vector<std::int16_t> speech;
    for (const Recording& r : corpus)
        if (r.kind == "speech" && speech.size() < static_cast<std::size_t>(seconds) * 8000)
            speech.insert(speech.end(), r.samples.begin(), r.samples.end());
    return speech;
}

std::vector<std::int16_t> withSpeech(const ToneCase& tone, int offsetMs, const std::vector<std::int16_t>& speech,
                                     double belowDb) {
    auto samples = render(tone, offsetMs);
    if (speech.empty()) return samples;
    // Each millisecond of offset moves 5 s further into the speech: offset 3 starts at sample
    // 120,000. The read wraps round at the end.
    const std::size_t from = static_cast<std::size_t>(offsetMs) * 8000 * 5;
    auto spoken = [&](std::size_t n) { return static_cast<double>(speech[(from + n) % speech.size()]); };
    double speechPower = 0, tonePower = 0;
    std::size_t sounding = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        if (std::abs(spoken(n)) > 30) {
            speechPower += spoken(n) * spoken(n);
            ++sounding;
        }
        // A sine's mean power is half its squared peak. Taking the largest value keeps the lead
        // and the cadence's pauses from lowering the tone's level.
        tonePower = std::max(tonePower, static_cast<double>(samples[n]) * samples[n] / 2);
    }
    // Speech with nothing above the threshold has no level to scale from, and the mean below would
    // divide by zero.
    if (sounding == 0) return samples;
    // Brings the speech to the tone's power, then down by `belowDb`: 6 halves its amplitude and -6
    // doubles it, roughly.
    const double scale =
        std::sqrt(tonePower / (speechPower / static_cast<double>(sounding))) * std::pow(10.0, -belowDb / 20);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<std::int16_t>(std::clamp(std::lround(samples[n] + scale * spoken(n)), -32768L, 32767L));
    return samples;
}

}  // namespace kelthar::card::tones
