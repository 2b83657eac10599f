#include "platform/sim/AudioClip.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace kelthar::sim {

namespace {

constexpr std::size_t kSliceFrames = 4096;
// More channels than any real recording has: such a header is broken.
constexpr int kMaxChannels = 64;

// Reads in slices and never trusts the frame count in the file's header, which may promise far more than
// the file holds; a file that decodes past the longest clip is refused rather than filling the memory.
std::shared_ptr<const AudioClip> decode(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    if (info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0) {
        sf_close(file);
        return nullptr;
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    // Resample to 8 kHz by linear interpolation (good enough for an announcement): output sample i lies at
    // input position i * step, between input frames k and k + 1.
    const double step = static_cast<double>(info.samplerate) / 8000.0;
    auto clip = std::make_shared<AudioClip>();
    std::vector<float> slice(kSliceFrames * channels);
    std::int64_t frameIndex = 0;  // index of the frame `current` holds
    float current = 0;
    bool haveCurrent = false, tooLong = false;
    std::size_t next = 0;  // next output sample
    // Appends one sample (value in -1..1); false once the clip would pass the longest the card plays.
    auto push = [&](double value) {
        if (clip->samples.size() >= AudioClip::kMaxSamples) return false;
        clip->samples.push_back(
            static_cast<std::int16_t>(std::clamp(std::lround(value * 32767.0), -32768L, 32767L)));
        ++next;
        return true;
    };
    auto emit = [&](float a, float b, std::int64_t k) {
        // Every output position in [k, k + 1) interpolates between a and b.
        for (;;) {
            const double at = static_cast<double>(next) * step;
            if (at >= static_cast<double>(k + 1)) return true;
            if (!push(a + (b - a) * (at - static_cast<double>(k)))) return false;
        }
    };
    for (;;) {
        const sf_count_t read = sf_readf_float(file, slice.data(), static_cast<sf_count_t>(kSliceFrames));
        if (read <= 0) break;
        for (std::size_t f = 0; f < static_cast<std::size_t>(read) && !tooLong; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += slice[f * channels + c];
            const float mono = std::isfinite(sum) ? sum / static_cast<float>(channels) : 0.0F;
            if (haveCurrent) {
                tooLong = !emit(current, mono, frameIndex);
                ++frameIndex;
            }
            current = mono;
            haveCurrent = true;
        }
        if (tooLong) break;
    }
    sf_close(file);
    if (!haveCurrent || tooLong) return nullptr;
    // The last frame holds its value up to the end of the file: positions in [last, last + 1) that the
    // whole input covers, as the count of frames times the step allows.
    const auto total = static_cast<std::size_t>(static_cast<double>(frameIndex + 1) / step);
    while (next < total)
        if (!push(current)) return nullptr;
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
