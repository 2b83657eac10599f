#pragma once
// A recorded sound (a WAV or any file libsndfile reads) made ready for a timeslot: mono, 8 kHz, 16-bit
// linear. Files are read once and kept while unchanged on disk, since every relayed call plays the same
// announcement. User-interface thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelthar::sim {

struct AudioClip {
    // The longest clip the card plays: an hour. Longer files are refused as unreadable.
    static constexpr std::size_t kMaxSamples = 8000U * 3600U;
    std::vector<std::int16_t> samples;  // 8 kHz mono
    std::int64_t durationMs() const { return static_cast<std::int64_t>(samples.size()) * 1000 / 8000; }
};

enum class ClipError : std::uint8_t { None, Missing, Unreadable };

class ClipLibrary {
public:
    // The clip of `path`, or nullptr with the reason in `error`.
    std::shared_ptr<const AudioClip> load(const std::filesystem::path& path, ClipError& error);

private:
    struct Entry {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        std::shared_ptr<const AudioClip> clip;
    };
    std::map<std::string, Entry> cache_;
};

}  // namespace kelthar::sim
