// The card's tone detector beside spandsp's detectors, in one run.
//
// First the tables: every case of the tolerance table at the 20 block alignments (how many alignments each
// detector tells the right tone at, and how soon), busy tone with speech under it, and the recorded prompts
// and hold music at -10, 0 and +6 dB (false detections per hour, by kind). Then the CPU each takes per 20 ms
// block, on speech, on silence and on busy tone; a port receives 50 blocks a second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "bench/tones/SpandspListener.h"
#include "tests/card/ToneCases.h"
#include "tests/card/ToneCorpus.h"

namespace kelthar::card::tones {
namespace {

// The handlers treat every fax tone alike: an answer tone and a preamble are one kind here.
int kindOf(Heard heard) {
    constexpr std::array<int, 6> kKind{0, 1, 2, 3, 4, 4};
    return kKind[static_cast<std::size_t>(heard)];
}
constexpr std::array<const char*, 5> kKindNames{"nothing", "ring-back", "busy", "CNG", "fax answer"};

struct Outcome {
    bool right = false;  // the expected kind told (or, for a tone outside the plan, nothing at all)
    int firstMs = -1;    // after the tone started
};

template <class Listener>
Outcome listen(const std::vector<std::int16_t>& samples, const ToneCase& c, int offset) {
    const auto codes = toAlaw(samples);
    Listener listener;
    Outcome out;
    bool anything = false;
    for (std::size_t at = 0; at + kBlockSamples <= codes.size(); at += kBlockSamples) {
        const Heard heard = listener.feed(std::span(codes).subspan(at, kBlockSamples));
        if (heard == Heard::Nothing) continue;
        anything = true;
        if (kindOf(heard) == kindOf(c.expected) && out.firstMs < 0)
            out.firstMs = static_cast<int>((at + kBlockSamples) / 8) - kLeadMs - offset;
    }
    out.right = c.expected == Heard::Nothing ? !anything : out.firstMs >= 0;
    return out;
}

struct Row {
    int right = 0;
    int sumMs = 0, maxMs = 0, timed = 0;
    void add(const Outcome& o) {
        right += o.right;
        if (o.firstMs >= 0) {
            sumMs += o.firstMs;
            maxMs = std::max(maxMs, o.firstMs);
            ++timed;
        }
    }
    std::string time() const {
        return timed == 0 ? "-" : std::to_string(sumMs / timed) + "/" + std::to_string(maxMs);
    }
};

void toleranceTable() {
    std::printf("\nTolerance table, 20 block alignments each (time to detect: mean/max ms after the tone starts)\n");
    std::printf("%-32s %9s %9s %11s %11s\n", "case", "Kelthar", "spandsp", "K time", "S time");
    for (const ToneCase& c : standardCases()) {
        Row k, s;
        for (int offset = 0; offset < 20; ++offset) {
            const auto samples = render(c, offset);
            k.add(listen<ToneDetector>(samples, c, offset));
            s.add(listen<SpandspListener>(samples, c, offset));
        }
        std::printf("%-32s %6d/20 %6d/20 %11s %11s\n", c.name, k.right, s.right, k.time().c_str(), s.time().c_str());
    }
}

void speechUnderBusy(const std::vector<Recording>& corpus) {
    const auto speech = speechOf(corpus, 200);
    const ToneCase busy{"Busy", Shape::Tone, 425, -10, {250, 250}, 0, 4000, Heard::Busy, 1100, 1};
    std::printf("\nBusy tone (425 Hz, -10 dBm0, 4 s) with speech under it, 20 alignments\n");
    std::printf("%-32s %9s %9s\n", "speech level", "Kelthar", "spandsp");
    for (double below : {10.0, 6.0, 0.0, -6.0, -10.0}) {
        Row k, s;
        for (int offset = 0; offset < 20; ++offset) {
            const auto samples = withSpeech(busy, offset, speech, below);
            k.add(listen<ToneDetector>(samples, busy, offset));
            s.add(listen<SpandspListener>(samples, busy, offset));
        }
        std::printf("%+4.0f dB below the tone %16d/20 %6d/20\n", below, k.right, s.right);
    }
}

struct TalkOff {
    double hours = 0;
    std::map<std::string, int> told;  // "music busy" -> count
};

template <class Listener>
void feedCorpus(const std::vector<Recording>& corpus, double gainDb, bool asStream, TalkOff& tally) {
    for (const char* kind : {"speech", "music"}) {
        Listener stream;
        for (const Recording& r : corpus) {
            if (r.kind != kind) continue;
            Listener own;
            Listener& listener = asStream ? stream : own;
            const auto codes = toAlaw(r.samples, gainDb);
            for (std::size_t at = 0; at + kBlockSamples <= codes.size(); at += kBlockSamples)
                if (const Heard heard = listener.feed(std::span(codes).subspan(at, kBlockSamples));
                    heard != Heard::Nothing)
                    ++tally.told[std::string(kind) + " " + kKindNames[static_cast<std::size_t>(kindOf(heard))]];
            tally.hours += static_cast<double>(codes.size()) / 8000 / 3600;
        }
    }
}

std::string perHour(const TalkOff& t) {
    if (t.told.empty()) return "none";
    std::string text;
    for (const auto& [kind, count] : t.told) {
        char line[96];
        std::snprintf(line, sizeof line, "%s%s %.1f/h (%d)", text.empty() ? "" : ", ", kind.c_str(),
                      count / t.hours, count);
        text += line;
    }
    return text;
}

void talkOffTable(const std::vector<Recording>& corpus) {
    std::printf("\nTalk-off: recorded prompts and hold music at -10, 0 and +6 dB; false detections per hour\n");
    for (bool asStream : {false, true}) {
        TalkOff k, s;
        for (double gain : {-10.0, 0.0, 6.0}) {
            feedCorpus<ToneDetector>(corpus, gain, asStream, k);
            feedCorpus<SpandspListener>(corpus, gain, asStream, s);
        }
        std::printf("%s, %.2f h fed:\n  Kelthar: %s\n  spandsp: %s\n", asStream ? "long streams" : "file by file",
                    k.hours, perHour(k).c_str(), perHour(s).c_str());
    }
}

// --- CPU per block -------------------------------------------------------------------------------------

std::vector<std::uint8_t> speechCodes, silenceCodes, busyCodes;

template <class Listener>
void perBlock(benchmark::State& state, const std::vector<std::uint8_t>& codes) {
    Listener listener;
    const std::size_t blocks = codes.size() / kBlockSamples;
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(listener.feed(std::span(codes).subspan(at * kBlockSamples, kBlockSamples)));
        at = at + 1 == blocks ? 0 : at + 1;
    }
    // Blocks per second of CPU; a port receives 50 a second, so 60 ports talking take 3000 of them.
    state.SetItemsProcessed(state.iterations());
}

void BM_Kelthar_Speech(benchmark::State& s) { perBlock<ToneDetector>(s, speechCodes); }
void BM_Kelthar_Silence(benchmark::State& s) { perBlock<ToneDetector>(s, silenceCodes); }
void BM_Kelthar_Busy(benchmark::State& s) { perBlock<ToneDetector>(s, busyCodes); }
void BM_Spandsp_Speech(benchmark::State& s) { perBlock<SpandspListener>(s, speechCodes); }
void BM_Spandsp_Silence(benchmark::State& s) { perBlock<SpandspListener>(s, silenceCodes); }
void BM_Spandsp_Busy(benchmark::State& s) { perBlock<SpandspListener>(s, busyCodes); }
BENCHMARK(BM_Kelthar_Speech);
BENCHMARK(BM_Kelthar_Silence);
BENCHMARK(BM_Kelthar_Busy);
BENCHMARK(BM_Spandsp_Speech);
BENCHMARK(BM_Spandsp_Silence);
BENCHMARK(BM_Spandsp_Busy);

}  // namespace
}  // namespace kelthar::card::tones

int main(int argc, char** argv) {
    using namespace kelthar::card::tones;
    benchmark::Initialize(&argc, argv);
    // --cpu-only: the CPU measures alone, without the tables.
    const bool tables = !(argc > 1 && std::string(argv[1]) == "--cpu-only");
    const auto corpus = loadCorpus();
    if (corpus.empty())
        std::printf("no recordings under %s or %s: the speech rows and the talk-off table are left out\n",
                    kPromptFolder, kMusicFolder);
    if (tables) toleranceTable();
    if (!corpus.empty()) {
        if (tables) {
            speechUnderBusy(corpus);
            talkOffTable(corpus);
        }
        speechCodes = toAlaw(speechOf(corpus, 60));
    } else {
        speechCodes = toAlaw(render(standardCases().front(), 0));
    }
    silenceCodes.assign(8000, kelthar::card::alaw::kIdle);
    busyCodes = toAlaw(render(standardCases().front(), 0));
    std::printf("\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
