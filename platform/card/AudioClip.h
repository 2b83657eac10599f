#pragma once
// A recorded sound (a WAV or any file libsndfile reads) made ready for a timeslot: mono, 8 kHz, 16-bit
// linear. Files are read once and kept while unchanged on disk, since every relayed call plays the same
// announcement; a file refused is remembered the same way, so that a broken announcement costs one decoding,
// not one per call. Only regular files are read, and opening one never waits (a named pipe or a device in
// its place is refused at once). Used on the thread that drives its owner (the card, or the simulated far
// ends).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelthar::card {

struct AudioClip {
    // The longest clip the card plays: an hour. Longer files are refused as too long.
    static constexpr std::size_t kMaxSamples = 8000U * 3600U;
    std::vector<std::int16_t> samples;  // 8 kHz mono
    std::int64_t durationMs() const { return static_cast<std::int64_t>(samples.size()) * 1000 / 8000; }
};

enum class ClipError : std::uint8_t { None, Missing, NotRegular, Unreadable, TooLong };

class ClipLibrary {
public:
    // The clip of `path`, or nullptr with the reason in `error`. Any thread: the cache is locked only to look
    // up and to store, never while a file is decoded, so a driver with a thread of its own decodes a long
    // file on the caller's thread before it posts PlayFile to the card's owner (the DAHDI line's I/O thread),
    // which then finds it here and never waits on a decoding.
    std::shared_ptr<const AudioClip> load(const std::filesystem::path& path, ClipError& error);
    // How many files were decoded: each version of a file once, whether it was taken or refused.
    std::uint64_t decodes() const {
        std::lock_guard lock(mutex_);
        return decodes_;
    }

private:
    // What the file was when it was read: a file changed in place or replaced is read again.
    struct Version {
        std::int64_t modifiedNs = 0;
        std::int64_t size = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
        bool operator==(const Version&) const = default;
    };
    struct Entry {
        Version version;
        std::shared_ptr<const AudioClip> clip;  // nullptr: refused for `error`
        ClipError error = ClipError::None;
    };
    mutable std::mutex mutex_;  // guards cache_ and decodes_
    std::map<std::string, Entry> cache_;
    std::uint64_t decodes_ = 0;
};

}  // namespace kelthar::card
