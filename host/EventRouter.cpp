/*
 * Takes each event of the component through its checks, then its one handler, then the observers
 * in turn. An id that is no event but a known note takes a shorter path with checks of its own and
 * no handler. Rejected input is logged and dropped, while standard exceptions from handlers and
 * observers go to report_ and do not stop the delivery. The checks must come first, because the
 * table's handlers unpack the arguments without testing them.
 */
#include "host/EventRouter.h"

#include <array>
#include <string>

#include "passthrough/InboundRelay.h"
#include "passthrough/R2PassThrough.h"
#include "passthrough/TearDown.h"
#include "supervision/AlarmReport.h"
#include "telephony/Operations.h"
#include "telephony/Signature.h"
#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

using passthrough::Context;
using telephony::Ev;
using telephony::Event;

// For use once argumentsMatch has accepted the event: std::get throws std::bad_variant_access when
// the argument holds another type.
std::int16_t n(const Event& e, int i) {
    return std::get<std::int16_t>(e.args[i]);
}
// The reference points into the event, so it is good only while the event lives.
const std::u16string& text(const Event& e, int i) {
    return std::get<std::u16string>(e.args[i]);
}

// A plain function pointer keeps the table constexpr; a row's lambda must therefore capture
// nothing and get its state from the Context.
struct Binding {
    Ev event;
    void (*handle)(Context&, const Event&);
};

// One row per handled event.
constexpr std::array<Binding, 12> kBindings{{
    {Ev::OnCallerID, [](Context& c, const Event& e) { passthrough::olibCallerID(c, n(e, 0), text(e, 1)); }},
    {Ev::OnE1StateChange,
     [](Context& c, const Event& e) { passthrough::olibE1StateChange(c, n(e, 0), n(e, 1)); }},
    {Ev::OnRingDetected, [](Context& c, const Event& e) { passthrough::olibRingDetected(c, n(e, 0)); }},
    {Ev::OnAfterPickup, [](Context& c, const Event& e) { passthrough::olibAfterPickup(c, n(e, 0)); }},
    {Ev::OnPlayStop, [](Context& c, const Event& e) { passthrough::olibPlayStop(c, n(e, 0), n(e, 1)); }},
    {Ev::OnAfterMakeCall,
     [](Context& c, const Event& e) { passthrough::olibAfterMakeCall(c, n(e, 0), n(e, 1)); }},
    {Ev::OnCallStateChange,
     [](Context& c, const Event& e) { passthrough::olibCallStateChange(c, n(e, 0), n(e, 1)); }},
    {Ev::OnR2Received, [](Context& c, const Event& e) { passthrough::olibR2Received(c, n(e, 0), n(e, 1)); }},
    {Ev::OnBusyDetected, [](Context& c, const Event& e) { passthrough::olibBusyDetected(c, n(e, 0)); }},
    {Ev::OnFaxDetected, [](Context& c, const Event& e) { passthrough::olibFaxDetected(c, n(e, 0)); }},
    {Ev::OnCalling, [](Context& c, const Event& e) { passthrough::olibCalling(c, n(e, 0)); }},
    {Ev::OnE1Alarm,
     [](Context& c, const Event& e) { supervision::olibE1Alarm(c.log, n(e, 0), n(e, 1), n(e, 2), n(e, 3)); }},
}};

// Runs at compile time, so an event added to kEvents without a row in kBindings stops the build. A
// second row for the same event would pass unnoticed, and deliver would run only the first.
constexpr bool everyEventBound() {
    for (const auto& ev : telephony::kEvents) {
        bool found = false;
        for (const auto& b : kBindings) found = found || b.event == ev.id;
        if (!found) return false;
    }
    return true;
}
static_assert(everyEventBound(), "every component event has its handler");

}  // namespace

// A card's note about its line: checked as an event is, then logged when it says something the operator must
// read, and shown to the observers. No handler sees it.
void EventRouter::note(const telephony::LineNoteInfo& info, const Event& event) {
    // The order matters: the port is read only once the arguments are known to match.
    if (!telephony::argumentsMatch(info, event) || !passthrough::isPort(n(event, 0))) {
        GravaLog(ctx_, 0, "Nota " + std::string(info.name) + " do componente ignorada: parâmetros inválidos",
                 telephony::LineOrigin::Trouble);
        return;
    }
    // Other notes are not logged here and go straight to the observers.
    if (info.id == telephony::LineNote::CallDropped)
        GravaLog(ctx_, n(event, 0), "Chamada derrubada pelo R2: " + telephony::toNarrow(text(event, 1)));
    notify(info.name, event);
}

void EventRouter::notify(std::string_view name, const Event& event) {
    // The try sits inside the loop, so a failing observer does not cost the later ones the event.
    for (const auto& observer : observers_) {
        try {
            observer(event);
        } catch (const std::exception& failure) {
            report_(std::string(name) + ": " + failure.what());
        }
    }
}

void EventRouter::deliver(const Event& event) {
    const telephony::EventInfo* info = telephony::findEvent(event.dispId);
    // Notes are looked up only when the id is not an event's, so an id found in both tables would
    // count as an event.
    if (const telephony::LineNoteInfo* lineNote = info ? nullptr : telephony::findLineNote(event.dispId))
        return note(*lineNote, event);
    if (!info) {
        GravaLog(ctx_, 0, "Evento desconhecido " + std::to_string(event.dispId) + " ignorado",
                 telephony::LineOrigin::Trouble);
        return;
    }
    if (!telephony::argumentsMatch(*info, event)) {
        GravaLog(ctx_, 0, std::string(info->name) + " ignorado: parâmetros inválidos", telephony::LineOrigin::Trouble);
        return;
    }
    // Events not marked firstIsPort skip the range check. A port of 61 is named in the text, but
    // the line is logged under 0 and so carries no port tag.
    if (info->firstIsPort && !passthrough::isPort(n(event, 0))) {
        GravaLog(
            ctx_, 0,
            std::string(info->name) + " ignorado: porta " + std::to_string(n(event, 0)) + " fora de 1 a 60",
            telephony::LineOrigin::Trouble);
        return;
    }
    for (const auto& binding : kBindings) {
        if (binding.event != info->id) continue;
        try {
            binding.handle(ctx_, event);
        } catch (const telephony::ComponentFailure& failure) {
            report_(failure.what());
        } catch (const std::exception& failure) {
            report_(std::string(info->name) + ": " + failure.what());
        }
        // Outside the try, so it also runs after a handler that failed, and after the handler so
        // that observers find the state it left.
        notify(info->name, event);
        return;
    }
}

}  // namespace kelthar
