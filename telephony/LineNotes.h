#pragma once
// What a card tells the program about its line beyond the component's events: the bits it now sends on a
// port, whoever set them (its own R2 stack or SendR2Signal), why its R2 stack dropped a call, the R2 category
// of a call arriving, each call's R2 trace, a bridge the card undid on its own, and the numbers it read of a
// call passed through a bridge. No handler
// ever sees a note; the program's watchers do (the port status, the log, the call records). A note travels in
// the event queue, so that it keeps its place among the events, under a dispatch id below zero, which no
// component event uses. A component that sends none loses nothing but the detail.
#include <array>
#include <cstdint>
#include <string_view>

#include "telephony/Event.h"
#include "telephony/Operations.h"

namespace kelthar::telephony {

enum class LineNote : std::int16_t {
    BitsSent = -1,     // (port, ABCD 0-15): the port now transmits these bits
    CallDropped = -2,  // (port, reason): the card's R2 stack dropped the port's call, and why
    CallTrace = -3,    // (port, trace): the R2 trace of the port's call that just ended (below)
    BufferTrouble = -4,  // (port, kind): an episode of the port's audio buffers failing, by BufferTrouble
    Category = -5,       // (port, name): the R2 category the calling party sent with the call arriving on the port
    BridgeUndone = -6,   // (port, partner): the card undid the two ports' bridge without being asked (a channel
                         // lost, the caller cleared forward, a new bridge of either port): no side carries it now
    PassedNumbers = -7,  // (port, numbers): what the card read of the MF sequence of a call passed through the
                         // bridge from the port, which seized it (telephony/PassedNumbers.h)
};

// What went wrong in a port's audio buffers (BufferTrouble's kind); row i of kBufferTroubles is kind i. One note
// per kind and episode: a burst is one episode, and an episode that brings several kinds (a stall) is noted
// under each.
enum class BufferTrouble : std::int16_t { Overrun, Underrun, TransmitFull };
struct BufferTroubleRow {
    BufferTrouble kind;
    std::string_view name;  // in the metrics
};
inline constexpr std::array<BufferTroubleRow, 3> kBufferTroubles{{
    {BufferTrouble::Overrun, "overrun"},         // received audio dropped: every buffer was full
    {BufferTrouble::Underrun, "underrun"},       // nothing to transmit: silence went out
    {BufferTrouble::TransmitFull, "tx_full"},    // the transmit buffers were full: audio not written
}};
static_assert(static_cast<std::size_t>(kBufferTroubles[2].kind) == 2, "row i is kind i");

struct LineNoteInfo {
    LineNote id;
    std::string_view name;
    std::uint8_t argc;
    std::array<Arg, 4> args;  // the first names a port
};

inline constexpr std::array<LineNoteInfo, 7> kLineNotes{{
    {LineNote::BitsSent, "BitsSent", 2, {Arg::I16, Arg::I16}},
    {LineNote::CallDropped, "CallDropped", 2, {Arg::I16, Arg::Text}},
    {LineNote::CallTrace, "CallTrace", 2, {Arg::I16, Arg::Text}},
    {LineNote::BufferTrouble, "BufferTrouble", 2, {Arg::I16, Arg::I16}},
    {LineNote::Category, "Category", 2, {Arg::I16, Arg::Text}},
    {LineNote::BridgeUndone, "BridgeUndone", 2, {Arg::I16, Arg::I16}},
    {LineNote::PassedNumbers, "PassedNumbers", 2, {Arg::I16, Arg::Text}},
}};

// A call's trace (CallTrace), one line per entry: how many milliseconds before the note the entry was made, a tab, and
// the entry (the R2 stack's own line: each ABCD change and MF tone both ways, what each digit meant, its
// errors; and the card's: the category received, the disconnect cause). Ages rather than times: the card
// keeps the line's time, which is not the wall clock; whoever writes the trace turns ages into times.
static_assert(detail::idsUnique(kLineNotes), "each note has its own id and name");

constexpr const LineNoteInfo* findLineNote(std::int16_t dispId) {
    for (const auto& note : kLineNotes)
        if (static_cast<std::int16_t>(note.id) == dispId) return &note;
    return nullptr;
}

namespace detail {
constexpr bool notesApartFromEvents() {
    for (const auto& note : kLineNotes)
        if (static_cast<std::int16_t>(note.id) >= 0 || findEvent(static_cast<std::int16_t>(note.id)))
            return false;
    return true;
}
}  // namespace detail
static_assert(detail::notesApartFromEvents(), "a note's id is below zero, apart from every event's");

}  // namespace kelthar::telephony
