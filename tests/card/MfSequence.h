#pragma once
// Compelled MFC/R2 sequences made sample by sample, both directions, for feeding an MF reader: the tests' and
// the benchmark's. Each step is a forward signal answered by a backward one, with the compelled cycle's
// timing; tones begin anywhere inside a block, at a chosen level and twist, under noise, with the other
// direction's tones leaking in as an echo.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/card/Alaw.h"
#include "platform/card/MfReader.h"

namespace kelthar::card::testing {

// One step of a sequence: a forward signal answered by a backward one (0: none), or a backward one pulsed
// alone (forward 0).
struct Step {
    int forward;
    int backward;
};

// How the line treats the tones.
struct Line {
    double levelDbm0 = -12;  // each frequency
    double twistDb = 0;      // the higher frequency this much under the lower
    double noiseDbm0 = -99;  // white noise on both directions
    double echoDb = -99;     // the other direction's tones heard this much weaker
};

inline constexpr double kZeroDbm0 = 22803;  // the peak of a 0 dBm0 sine in linear samples

// Both directions' samples of a sequence, with the compelled cycle's timing: the forward tone, the backward
// answer some 45-75 ms later, the forward tone off, the backward off, and the next forward tone.
class Sequence {
public:
    Sequence(const std::vector<Step>& steps, Line line, unsigned seed) : random_(seed) {
        std::size_t t = 80 + pick(0, 160);  // begins anywhere inside a block
        for (const Step& step : steps) {
            if (step.forward == 0) {
                tone(MfWay::Backward, step.backward, t, t + 1200, line);  // a pulse of 150 ms
                t += 1200 + 400;
                continue;
            }
            const std::size_t answer = t + 360 + pick(0, 240);
            const std::size_t forwardOff = answer + 280 + pick(0, 160);
            const std::size_t backwardOff = forwardOff + 280 + pick(0, 160);
            tone(MfWay::Forward, step.forward, t, forwardOff, line);
            if (step.backward != 0) tone(MfWay::Backward, step.backward, answer, backwardOff, line);
            t = backwardOff + 200 + pick(0, 200);
        }
        end_ = t + 1600;
        for (auto* samples : {&forward_, &backward_}) {
            samples->resize(end_ + kBlockSamples, 0.0);
            if (line.noiseDbm0 > -90) {
                std::normal_distribution<double> noise(0, kZeroDbm0 / std::sqrt(2) * std::pow(10, line.noiseDbm0 / 20));
                for (double& s : *samples) s += noise(random_);
            }
        }
        for (const auto& t : tones_) {
            add(t, t.way == MfWay::Forward ? forward_ : backward_, 0);
            if (line.echoDb > -90) add(t, t.way == MfWay::Forward ? backward_ : forward_, line.echoDb);
        }
    }

    std::size_t blocks() const { return end_ / kBlockSamples; }
    Block forwardBlock(std::size_t i) const { return block(forward_, i * kBlockSamples); }
    Block backwardBlock(std::size_t i) const { return block(backward_, i * kBlockSamples); }

    // Every block of both directions into the reader, until `stopAtMs` (or the end).
    void play(MfReader& reader, std::int64_t stopAtMs = -1) const {
        for (std::size_t at = 0; at + kBlockSamples <= end_; at += kBlockSamples) {
            const auto us = static_cast<std::int64_t>(at) * 125;
            if (stopAtMs >= 0 && us >= stopAtMs * 1000) return;
            reader.forward(block(forward_, at), us);
            reader.backward(block(backward_, at), us);
        }
    }

private:
    struct Tone {
        MfWay way;
        int signal;
        std::size_t from, to;
        Line line;
    };

    std::size_t pick(int low, int high) { return static_cast<std::size_t>(std::uniform_int_distribution(low, high)(random_)); }

    void tone(MfWay way, int signal, std::size_t from, std::size_t to, Line line) {
        tones_.push_back(Tone{way, signal, from, to, line});
    }

    static void add(const Tone& t, std::vector<double>& samples, double gainDb) {
        static constexpr std::array<std::array<int, 2>, 15> kPairs{{{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3},
                                                                   {2, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4},
                                                                   {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}};
        const auto& hz = t.way == MfWay::Forward ? kForwardMfHz : kBackwardMfHz;
        const auto pair = kPairs.at(static_cast<std::size_t>(t.signal - 1));
        const double level = kZeroDbm0 * std::pow(10, (t.line.levelDbm0 + gainDb) / 20);
        const double twist = std::pow(10, -t.line.twistDb / 20);
        for (std::size_t n = t.from; n < t.to && n < samples.size(); ++n) {
            const double s = static_cast<double>(n) / kSampleRate;
            samples[n] += level * (std::sin(2 * std::numbers::pi * hz.at(static_cast<std::size_t>(pair[0])) * s) +
                                   twist * std::sin(2 * std::numbers::pi * hz.at(static_cast<std::size_t>(pair[1])) * s + 1));
        }
    }

    static Block block(const std::vector<double>& samples, std::size_t at) {
        Block b{};
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = alaw::encode(static_cast<int>(std::lround(samples[at + i])));
        return b;
    }

    std::mt19937 random_;
    std::vector<Tone> tones_;
    std::vector<double> forward_, backward_;
    std::size_t end_ = 0;
};

// Group I signals of a number's digits.
inline std::vector<int> digits(const std::string& number) {
    std::vector<int> out;
    for (const char c : number) out.push_back(c == '0' ? 10 : c - '0');
    return out;
}

// B-number digit by digit, each asked for with `next`, the last answered with `last`.
inline void dnis(std::vector<Step>& steps, const std::string& number, int next, int last) {
    const auto signals = digits(number);
    for (std::size_t i = 0; i < signals.size(); ++i)
        steps.push_back({signals[i], i + 1 == signals.size() ? last : next});
}

// A-number digit by digit, each answered with `next`, then the end of it (group I 15, or 12 when restricted)
// answered with `after`.
inline void ani(std::vector<Step>& steps, const std::string& number, int next, int after, bool restricted = false) {
    for (const int s : digits(number)) steps.push_back({s, next});
    steps.push_back({restricted ? 12 : 15, after});
}

}  // namespace kelthar::card::testing
