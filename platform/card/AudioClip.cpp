#include "platform/card/AudioClip.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace kelthar::card {

namespace {

constexpr std::size_t kSliceFrames = 4096;
// More channels than any real recording has: such a header is broken.
constexpr int kMaxChannels = 64;

// Reads in slices and never trusts the frame count in the file's header, which may promise far more than
// the file holds; a file that decodes past the longest clip is refused rather than filling the memory.
// `fd` stays the caller's.
std::shared_ptr<const AudioClip> decode(int fd, ClipError& error) {
    error = ClipError::Unreadable;
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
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
    if (!haveCurrent) return nullptr;
    // The last frame holds its value up to the end of the file: positions in [last, last + 1) that the
    // whole input covers, as the count of frames times the step allows.
    const auto total = static_cast<std::size_t>(static_cast<double>(frameIndex + 1) / step);
    while (!tooLong && next < total) tooLong = !push(current);
    if (tooLong) {
        error = ClipError::TooLong;
        return nullptr;
    }
    error = ClipError::None;
    return clip;
}

// Opens `path` for reading only if it is a regular file, without ever waiting: the kind is checked before
// opening (opening a device may have effects of its own) and again on what was opened (the path may have
// been replaced in between); O_NONBLOCK keeps a named pipe put there meanwhile from blocking the open.
int openRegular(const std::filesystem::path& path, ClipError& error, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) {
        error = ClipError::Missing;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = ClipError::NotRegular;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno == ENOENT ? ClipError::Missing : ClipError::Unreadable;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = ClipError::NotRegular;
        return -1;
    }
    return fd;
}

}  // namespace

std::shared_ptr<const AudioClip> ClipLibrary::load(const std::filesystem::path& path, ClipError& error) {
    struct stat st {};
    const int fd = openRegular(path, error, st);
    if (fd < 0) {
        std::lock_guard lock(mutex_);
        cache_.erase(path.string());
        return nullptr;
    }
    const Version version{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                          static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_dev)};
    const std::string key = path.string();
    {
        std::lock_guard lock(mutex_);
        const auto known = cache_.find(key);
        if (known != cache_.end() && known->second.version == version &&
            (known->second.clip || known->second.error != ClipError::None)) {
            ::close(fd);
            error = known->second.error;
            return known->second.clip;
        }
    }
    Entry fresh{version, decode(fd, error), error};
    ::close(fd);
    std::lock_guard lock(mutex_);
    cache_[key] = fresh;
    ++decodes_;
    error = fresh.error;
    return fresh.clip;
}

}  // namespace kelthar::card
