/*
 * Runs three spandsp detectors over the same A-law block and reduces their reports to one Heard.
 * The constructor turns the default tone plan into a spandsp descriptor and opens the detectors
 * with this object as callback data. feed() decodes a block and runs them in turn; their callbacks
 * write heard_, which feed() clears beforehand and returns afterwards.
 */
#include "bench/tones/SpandspListener.h"

#include <array>

extern "C" {
#include <spandsp.h>
}

#include "platform/card/Alaw.h"
#include "telephony/TonePlan.h"

namespace kelthar::card::tones {

SpandspListener::SpandspListener() {
    // The default plan's cadences, element by element for all the cycles that confirm them (as the card's
    // detector needs them): a band's centre as the frequency, 0 for silence.
    descriptor_ = super_tone_rx_make_descriptor(nullptr);
    const telephony::TonePlan plan = telephony::TonePlan::brazil();
    for (telephony::ToneKind kind :
         {telephony::ToneKind::Busy, telephony::ToneKind::Congestion, telephony::ToneKind::RingBack}) {
        const telephony::ToneRule& rule = plan[kind];
        const int id = super_tone_rx_add_tone(descriptor_);
        // The id indexes the table, so id 2 needs three entries.
        toneIds_.resize(static_cast<std::size_t>(id) + 1);
        // Busy and congestion both become Heard::Busy; only ring-back stays distinct.
        toneIds_[static_cast<std::size_t>(id)] =
            static_cast<int>(kind == telephony::ToneKind::RingBack ? Heard::RingBack : Heard::Busy);
        const int hz = (rule.loHz + rule.hiHz) / 2;
        // Even segments are tone and odd ones silence: 2 cycles of 2 segments add tone, silence,
        // tone, silence.
        for (int cycle = 0; cycle < rule.cycles; ++cycle)
            for (int i = 0; i < rule.segments; ++i)
                super_tone_rx_add_element(descriptor_, id, i % 2 == 0 ? hz : 0, 0, rule.cadence[i].min,
                                          rule.cadence[i].max);
    }
    // The detectors keep this pointer, so the object must stay at one address; copying is deleted.
    supervisory_ = super_tone_rx_init(nullptr, descriptor_, onSupervisory, this);
    cng_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, onFax, this);
    answer_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CED_OR_PREAMBLE, onFax, this);
}

SpandspListener::~SpandspListener() {
    modem_connect_tones_rx_free(answer_);
    modem_connect_tones_rx_free(cng_);
    // Goes before the descriptor, which the detector refers to.
    super_tone_rx_free(supervisory_);
    super_tone_rx_free_descriptor(descriptor_);
}

void SpandspListener::onSupervisory(void* self, int code, int, int) {
    auto& me = *static_cast<SpandspListener*>(self);
    // A negative code, such as the end of a tone, leaves heard_ unchanged.
    if (code >= 0 && static_cast<std::size_t>(code) < me.toneIds_.size())
        me.heard_ = static_cast<Heard>(me.toneIds_[static_cast<std::size_t>(code)]);
}

void SpandspListener::onFax(void* self, int code, int, int) {
    auto& me = *static_cast<SpandspListener*>(self);
    switch (code) {
        case MODEM_CONNECT_TONES_FAX_CNG:
            me.heard_ = Heard::FaxCng;
            break;
        case MODEM_CONNECT_TONES_ANS:
        case MODEM_CONNECT_TONES_ANS_PR:
        case MODEM_CONNECT_TONES_ANSAM:
        case MODEM_CONNECT_TONES_ANSAM_PR:
            me.heard_ = Heard::FaxCed;
            break;
        case MODEM_CONNECT_TONES_FAX_PREAMBLE:
            me.heard_ = Heard::FaxPreamble;
            break;
        default:
            break;
    }
}

Heard SpandspListener::feed(std::span<const std::uint8_t> block) {
    std::array<std::int16_t, kBlockSamples> samples{};
    // A short block is padded with zero samples; anything past kBlockSamples is ignored.
    for (std::size_t i = 0; i < samples.size() && i < block.size(); ++i) samples[i] = alaw::decode(block[i]);
    heard_ = Heard::Nothing;
    // If several detectors report in one block, the last call to write heard_ wins.
    super_tone_rx(supervisory_, samples.data(), kBlockSamples);
    modem_connect_tones_rx(cng_, samples.data(), kBlockSamples);
    modem_connect_tones_rx(answer_, samples.data(), kBlockSamples);
    return heard_;
}

}  // namespace kelthar::card::tones
