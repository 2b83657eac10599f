#include "tests/card/ToneCorpus.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>

namespace kelthar::card::tones {

namespace {

std::vector<std::int16_t> readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<std::int16_t> samples;
    if (info.samplerate == 8000 && info.channels == 1) {
        samples.resize(static_cast<std::size_t>(info.frames));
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

}  // namespace kelthar::card::tones
