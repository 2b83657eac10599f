// Sound files as the card's PlayFile reads them: any rate and channel count comes out as 8 kHz mono of the
// same length, and files that lie in their header or would decode to more than the card plays are refused
// without filling the memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/CardNames.h"
#include "tests/sim/support/SimHarness.h"

namespace kelthar::sim::testing {
namespace {

// A 16-bit PCM WAV written byte by byte, so the header can say what it likes.
struct RawWav {
    int rate = 8000;
    int channels = 1;
    std::vector<std::int16_t> samples;
    std::uint32_t dataSize = 0xFFFFFFFF;  // as the data chunk declares it; all ones means "the true size"

    std::filesystem::path write(const std::string& name) const {
        std::string bytes;
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
        };
        auto u16 = [&](std::uint16_t v) {
            bytes.push_back(static_cast<char>(v));
            bytes.push_back(static_cast<char>(v >> 8));
        };
        const auto trueSize = static_cast<std::uint32_t>(samples.size() * 2);
        const std::uint32_t declared = dataSize == 0xFFFFFFFF ? trueSize : dataSize;
        bytes += "RIFF";
        u32(36 + declared);
        bytes += "WAVEfmt ";
        u32(16);
        u16(1);
        u16(static_cast<std::uint16_t>(channels));
        u32(static_cast<std::uint32_t>(rate));
        u32(static_cast<std::uint32_t>(rate * channels * 2));
        u16(static_cast<std::uint16_t>(channels * 2));
        u16(16);
        bytes += "data";
        u32(declared);
        for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
        const auto path = tempPath(name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

std::shared_ptr<const AudioClip> load(const std::filesystem::path& path, ClipError& error) {
    ClipLibrary library;
    auto clip = library.load(path, error);
    std::filesystem::remove(path);
    return clip;
}

struct RateCase {
    int rate;
    int channels;
    int ms;
};

class ClipRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ClipRateTest, ComesOutAsEightKilohertzMonoOfTheSameLength) {
    const auto [rate, channels, ms] = GetParam();
    RawWav wav;
    wav.rate = rate;
    wav.channels = channels;
    const int frames = rate * ms / 1000;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            wav.samples.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 400.0 * i / rate)));
    ClipError error = ClipError::Missing;
    const auto clip = load(wav.write("rate.wav"), error);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(error, ClipError::None);
    EXPECT_EQ(clip->durationMs(), ms);
    // The tone's level survives the mix-down and the resampling.
    double sum = 0;
    for (std::int16_t s : clip->samples) sum += static_cast<double>(s) * s;
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(clip->samples.size())), 8000 / std::sqrt(2.0), 150);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClipRateTest,
                         ::testing::Values(RateCase{8000, 1, 500}, RateCase{16000, 1, 250},
                                           RateCase{44100, 2, 200}, RateCase{11025, 1, 400},
                                           RateCase{4000, 1, 500}));

TEST(ClipTest, AHeaderPromisingMoreThanTheFileHoldsGivesWhatItHolds) {
    RawWav wav;
    wav.samples.assign(800, 1000);
    wav.dataSize = 0x7FFFFF00;
    ClipError error = ClipError::Missing;
    const auto clip = load(wav.write("short.wav"), error);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->samples.size(), 800U);
}

// One second of audio at 1 Hz is 8,000 samples at 8 kHz: a small file can claim to last for days.
TEST(ClipTest, AFileLongerThanTheLongestClipIsRefusedAsTooLong) {
    RawWav wav;
    wav.rate = 1;
    wav.samples.assign(AudioClip::kMaxSamples / 8000 + 2, 1000);
    ClipError error = ClipError::None;
    EXPECT_EQ(load(wav.write("days.wav"), error), nullptr);
    EXPECT_EQ(error, ClipError::TooLong);
}

TEST(ClipTest, NotASoundFileIsUnreadableAndNoFileIsMissing) {
    const auto path = tempPath("text.wav");
    std::ofstream(path) << "isto não é um som\n";
    ClipError error = ClipError::None;
    EXPECT_EQ(load(path, error), nullptr);
    EXPECT_EQ(error, ClipError::Unreadable);
    EXPECT_EQ(load(path, error), nullptr);
    EXPECT_EQ(error, ClipError::Missing);
}

// Only a regular file is read. Whatever else stands at the path is refused at once: opening a named pipe for
// reading would wait for a writer for ever, and a device would be read without end.
TEST(ClipTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    const auto folder = tempPath("pasta");
    const auto fifo = tempPath("fifo.wav");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {folder, fifo, std::filesystem::path("/dev/zero")}) {
        ClipLibrary library;
        ClipError error = ClipError::None;
        EXPECT_EQ(library.load(path, error), nullptr) << path;
        EXPECT_EQ(error, ClipError::NotRegular) << path;
        EXPECT_EQ(library.decodes(), 0U) << path;
    }
    std::filesystem::remove(folder);
    std::filesystem::remove(fifo);
}

// Every relayed call plays the same announcement: a file that cannot be played is decoded once, not once per
// call, and read again only when it changes.
TEST(ClipTest, AFileIsDecodedOnceForEachVersionOfIt) {
    RawWav longWav;
    longWav.rate = 1;
    longWav.samples.assign(AudioClip::kMaxSamples / 8000 + 2, 1000);
    const auto path = longWav.write("versions.wav");
    ClipLibrary library;
    ClipError error = ClipError::None;
    for (int call = 0; call < 30; ++call) EXPECT_EQ(library.load(path, error), nullptr);
    EXPECT_EQ(error, ClipError::TooLong);
    EXPECT_EQ(library.decodes(), 1U);

    RawWav shortWav;
    shortWav.samples.assign(800, 1000);
    const auto replaced = shortWav.write("versions-new.wav");
    std::filesystem::rename(replaced, path);  // the operator puts a good file in its place
    for (int call = 0; call < 30; ++call) EXPECT_NE(library.load(path, error), nullptr);
    EXPECT_EQ(error, ClipError::None);
    EXPECT_EQ(library.decodes(), 2U);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kelthar::sim::testing
