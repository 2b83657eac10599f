#include "platform/sim/AudioClip.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace kelthar::sim {

namespace {

std::shared_ptr<const AudioClip> decode(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) *
                              static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (read <= 0 || info.channels <= 0 || info.samplerate <= 0) return nullptr;

    // Mix down to mono, then resample to 8 kHz by linear interpolation: good enough for an announcement.
    std::vector<float> mono(static_cast<std::size_t>(read));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i * static_cast<std::size_t>(info.channels) + c];
        mono[i] = sum / static_cast<float>(info.channels);
    }
    auto clip = std::make_shared<AudioClip>();
    const double step = static_cast<double>(info.samplerate) / 8000.0;
    const auto count = static_cast<std::size_t>(static_cast<double>(mono.size()) / step);
    clip->samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double at = static_cast<double>(i) * step;
        const auto k = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(k);
        const float a = mono[k], b = k + 1 < mono.size() ? mono[k + 1] : a;
        const double value = (a + (b - a) * frac) * 32767.0;
        clip->samples.push_back(static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L)));
    }
    return clip;
}

}  // namespace

std::shared_ptr<const AudioClip> ClipLibrary::load(const std::filesystem::path& path, ClipError& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        error = ClipError::Missing;
        return nullptr;
    }
    const auto modified = std::filesystem::last_write_time(path, ec);
    const auto size = std::filesystem::file_size(path, ec);
    auto& entry = cache_[path.string()];
    if (!ec && entry.clip && entry.modified == modified && entry.size == size) {
        error = ClipError::None;
        return entry.clip;
    }
    auto clip = decode(path);
    if (!clip) {
        cache_.erase(path.string());
        error = ClipError::Unreadable;
        return nullptr;
    }
    entry = Entry{modified, size, clip};
    error = ClipError::None;
    return clip;
}

}  // namespace kelthar::sim
