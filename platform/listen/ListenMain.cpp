// kelthar-ouvir ARQUIVO [--alaw]: what the card hears on a line, from a recording of it. A WAV (8 kHz, mono),
// or raw A-law as dahdi_monitor records a channel (any file that is not a .wav, or with --alaw). Prints the
// tone and silence segments with their frequencies, levels and lengths, each tone with its cadence and the
// plan line that would recognise it (and the default plan's keys that already do), and what the detector,
// with the default plan, tells. An operator sets a PABX's plan from this.
#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/card/Alaw.h"
#include "platform/card/LineSurvey.h"
#include "platform/card/ToneDetector.h"

namespace {

using namespace kelthar;
using card::Heard;

constexpr int kExitOk = 0, kExitUsage = 2;
// Limits only the printed list; tones and detection still use the whole recording.
constexpr std::size_t kMostSegments = 300;

// Leaves one A-law byte per sample in codes, whatever the source, so the rest of the program
// handles a single format. On failure it prints the reason itself and returns false.
bool readRecording(const std::string& path, bool alaw, std::vector<std::uint8_t>& codes) {
    // The ending is compared exactly as written, in lower case. Raw files carry no header, so
    // their rate and channel count are taken on trust.
    if (alaw || path.size() < 4 || path.substr(path.size() - 4) != ".wav") {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kelthar-ouvir: %s: não foi possível ler\n", path.c_str());
            return false;
        }
        codes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // There is no handle after a failed open, so the library is asked for its general last
        // error with a null one.
        std::fprintf(stderr, "kelthar-ouvir: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Nothing here resamples or mixes down, and all times below are worked out at 8000 samples a
    // second.
    if (info.samplerate != 8000 || info.channels != 1) {
        std::fprintf(stderr, "kelthar-ouvir: %s: esperado 8000 Hz mono, não %d Hz com %d canais\n", path.c_str(),
                     info.samplerate, info.channels);
        sf_close(file);
        return false;
    }
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    // The header's frame count may exceed what can be decoded; cutting to the number read keeps
    // made-up zeros out of the silence measurements.
    samples.resize(static_cast<std::size_t>(sf_read_short(file, samples.data(), info.frames)));
    sf_close(file);
    for (short s : samples) codes.push_back(card::alaw::encode(s));
    return true;
}

// The durations of a tone's cadence, turned around to every starting on segment, against a rule's ranges.
bool recognises(const telephony::ToneRule& rule, const card::LineSurvey::Tone& tone) {
    // The frequency limits are inclusive, and a disabled rule matches nothing.
    if (!rule.enabled || tone.hz < rule.loHz || tone.hz > rule.hiHz) return false;
    // A steady rule and a tone with at most one duration match only each other. The duration, if
    // there is one, need only reach the rule's minimum; its maximum is not looked at.
    if (rule.steady() || tone.cadenceMs.size() <= 1)
        return rule.steady() && tone.cadenceMs.size() <= 1 &&
               (tone.cadenceMs.empty() || tone.cadenceMs[0] >= rule.cadence[0].min);
    const std::size_t n = tone.cadenceMs.size();
    // Steps of two keep tone against tone and silence against silence. A measured 300/200/100/400
    // is tried as it stands, then as 100/400/300/200, since the recording may start anywhere in
    // the cycle.
    for (std::size_t shift = 0; shift < n; shift += 2) {
        bool all = true;
        // Both sides wrap around, up to the longer of the two: a rule of two segments is checked
        // twice over against four measured durations, and a rule of four goes twice through two
        // measured ones.
        for (std::size_t i = 0; i < std::max<std::size_t>(n, static_cast<std::size_t>(rule.segments)) && all; ++i)
            all = rule.cadence[i % static_cast<std::size_t>(rule.segments)].holds(tone.cadenceMs[(shift + i) % n]);
        if (all) return true;
    }
    return false;
}

const char* nameOf(Heard heard) {
    // With no default label, the compiler can warn when a new value of Heard is left without a
    // name.
    switch (heard) {
        case Heard::RingBack: return "controle de chamada (um toque)";
        case Heard::Busy: return "ocupado";
        case Heard::FaxCng: return "fax chamando (CNG)";
        case Heard::FaxCed: return "fax atendendo (CED/ANS)";
        case Heard::FaxPreamble: return "fax: preâmbulo V.21";
        case Heard::Nothing: break;
    }
    return "nada";
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    bool alaw = false;
    // The option may stand before or after the path. An unknown -- option or a second path clears
    // the path and sets argc to 0, which ends the loop and leads to the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--alaw")
            alaw = true;
        else if (path.empty() && !arg.starts_with("--"))
            path = arg;
        else
            path.clear(), argc = 0;
    }
    if (path.empty()) {
        std::fprintf(stderr, "uso: kelthar-ouvir ARQUIVO [--alaw]\n"
                             "  ARQUIVO: um WAV de 8000 Hz mono, ou A-law cru como o dahdi_monitor grava\n");
        return kExitUsage;
    }
    std::vector<std::uint8_t> codes;
    // The reason is already printed, and a file that cannot be used exits with the same code as
    // wrong arguments.
    if (!readRecording(path, alaw, codes)) return kExitUsage;

    card::LineSurvey survey;
    survey.feed(codes);
    // The survey is told that the recording has ended before its segments and tones are read.
    survey.finish();
    // One code is one sample, so 12000 codes print as 1.50 s.
    std::printf("%s: %.2f s\n\nSegmentos:\n", path.c_str(), static_cast<double>(codes.size()) / 8000);
    const auto& segments = survey.segments();
    for (std::size_t i = 0; i < segments.size() && i < kMostSegments; ++i) {
        const auto& s = segments[i];
        if (s.on)
            std::printf("  %8.2f s  tom        %6d ms  %7.1f Hz  %6.1f dBm0\n", s.startS, s.ms, s.hz, s.dbm0);
        else
            std::printf("  %8.2f s  sem tom    %6d ms\n", s.startS, s.ms);
    }
    if (segments.size() > kMostSegments) std::printf("  ... mais %zu segmentos\n", segments.size() - kMostSegments);

    const telephony::TonePlan plan = telephony::TonePlan::brazil();
    std::printf("\nTons:\n");
    for (const auto& tone : survey.tones()) {
        std::printf("  %.1f Hz, %.1f dBm0, ", tone.hz, tone.dbm0);
        // The same limit as in recognises: a tone called continuous here can match only steady
        // rules.
        if (tone.cadenceMs.size() <= 1) {
            std::printf("contínuo\n");
        } else {
            std::printf("cadência");
            // Durations of 250 and 250 come out as "cadência 250/250 ms".
            for (std::size_t i = 0; i < tone.cadenceMs.size(); ++i)
                std::printf("%s%d", i == 0 ? " " : "/", tone.cadenceMs[i]);
            std::printf(" ms\n");
        }
        std::printf("    linha do plano: %s\n", tone.planLine().c_str());
        std::string keys;
        // The search goes on after a match, because several rules of the plan may accept the same
        // tone; their names are joined with commas.
        for (const auto& key : telephony::kToneKeys)
            if (recognises(plan[key.kind], tone)) keys += (keys.empty() ? "" : ", ") + std::string(key.name);
        std::printf("    no plano padrão: %s\n", keys.empty() ? "nenhuma linha o reconhece" : keys.c_str());
    }

    std::printf("\nO detector, com o plano padrão, ouviu:\n");
    // One detector hears the whole recording in order, so what it holds from earlier blocks counts
    // for later ones.
    card::ToneDetector detector(plan);
    bool any = false;
    // Only whole blocks are fed; a shorter remainder at the end is left out, and a recording
    // shorter than one block reports nothing.
    for (std::size_t at = 0; at + card::kBlockSamples <= codes.size(); at += card::kBlockSamples)
        if (const Heard heard = detector.feed(std::span(codes).subspan(at, card::kBlockSamples)); heard != Heard::Nothing) {
            // The time is the end of the block that completed the detection, so it comes later
            // than the start of the sound.
            std::printf("  %8.2f s  %s\n", static_cast<double>(at + card::kBlockSamples) / 8000, nameOf(heard));
            any = true;
        }
    if (!any) std::printf("  nada\n");
    return kExitOk;
}
