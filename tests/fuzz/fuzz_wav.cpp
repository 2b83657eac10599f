// Fuzz target: sound files reaching the card's PlayFile. Any bytes either decode to a clip of
// 8 kHz samples no longer than the card plays, or are refused as unreadable; nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/card/AudioClip.h"
#include "tests/fuzz/EventCount.h"
#include "tests/fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelthar;
    fuzz::eventCount().add();
    static const int fd = memfd_create("som", 0);
    FUZZ_REQUIRE(fd >= 0, "memfd_create failed");
    FUZZ_REQUIRE(ftruncate(fd, 0) == 0, "ftruncate failed");
    FUZZ_REQUIRE(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "pwrite failed");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    card::ClipLibrary library;  // fresh each time: the cache would answer for an older input
    card::ClipError error = card::ClipError::None;
    const auto clip = library.load(path, error);
    if (!clip) {
        FUZZ_REQUIRE(error == card::ClipError::Unreadable || error == card::ClipError::TooLong,
                     "refused as %d, not as unreadable or too long", static_cast<int>(error));
        return 0;
    }
    FUZZ_REQUIRE(error == card::ClipError::None, "a clip came with error %d", static_cast<int>(error));
    FUZZ_REQUIRE(clip->samples.size() <= card::AudioClip::kMaxSamples, "a clip of %zu samples was accepted",
                 clip->samples.size());
    return 0;
}
