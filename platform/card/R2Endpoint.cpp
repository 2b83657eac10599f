/*
 * Puts C++ classes over OpenR2's C interface. R2Context makes the library's context from a span's
 * settings and opens one R2Endpoint per channel. Methods of the endpoint call down into OpenR2,
 * which calls back through the kEvents table; each callback finds its endpoint in the channel's
 * client data and hands the event to that endpoint's listener. Callbacks run while OpenR2 is still
 * inside the call that raised them, so each call down is wrapped in a Call guard, and work put off
 * with defer() runs once the outermost guard ends.
 */
#include "platform/card/R2Endpoint.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/card/ChannelDevice.h"

// OpenR2's renamed system calls land in SysCallShim.cpp. Naming one of them here brings the shim in with
// every use of OpenR2, whatever the order in which the linker meets the archives.
extern "C" int kelthar_card_gettimeofday(struct timeval* tv, void* tz);
// Nothing reads this constant, so the attribute is what keeps it in the object file; were it
// dropped, the reference that pulls in the shim would go with it.
[[gnu::used]] static int (*const kShimAnchor)(struct timeval*, void*) = &kelthar_card_gettimeofday;

namespace kelthar::card {

namespace {

// Holds only once R2Context::open has stored the pointer, which it does before it installs logging
// or sets the channel idle, so callbacks from those steps already find their endpoint.
R2Endpoint& endpointOf(openr2_chan_t* channel) {
    return *static_cast<R2Endpoint*>(openr2_chan_get_client_data(channel));
}
R2Listener& listenerOf(openr2_chan_t* channel) {
    return endpointOf(channel).listener();
}

void onCallInit(openr2_chan_t* c) {
    listenerOf(c).onCallInit();
}
// The trace's own lines, beside OpenR2's: what OpenR2 reports through its events rather than its log.
void traceLine(openr2_chan_t* c, std::string_view what, const char* text) {
    if (endpointOf(c).tracingCalls()) listenerOf(c).onTraceLine(std::string(what) + (text ? text : "?"));
}

void onCallOffered(openr2_chan_t* c, const char* ani, const char* dnis, openr2_calling_party_category_t category) {
    traceLine(c, "Chamada oferecida, categoria: ", openr2_proto_get_category_string(category));
    // A number OpenR2 does not give reaches the listener as an empty string, not a null pointer; a
    // category without a name of ours arrives as nullopt.
    listenerOf(c).onCallOffered(ani ? ani : "", dnis ? dnis : "", categoryFrom(category));
}
void onCallAccepted(openr2_chan_t* c, openr2_call_mode_t mode) {
    listenerOf(c).onCallAccepted(mode == OR2_CALL_WITH_CHARGE);
}
void onCallAnswered(openr2_chan_t* c) {
    listenerOf(c).onCallAnswered();
}
void onCallDisconnect(openr2_chan_t* c, openr2_call_disconnect_cause_t cause) {
    traceLine(c, "Desligamento, causa: ", openr2_proto_get_disconnect_string(cause));
    listenerOf(c).onCallDisconnect(cause);
}
void onCallEnd(openr2_chan_t* c) {
    listenerOf(c).onCallEnd();
}
// The card and the far ends tap each timeslot's audio themselves (bridges, tone detection), not here.
void onCallRead(openr2_chan_t*, const unsigned char*, int) {}
void onHardwareAlarm(openr2_chan_t*, int) {}
void onOsError(openr2_chan_t*, int) {}
void onProtocolError(openr2_chan_t* c, openr2_protocol_error_t error) {
    traceLine(c, "Erro de protocolo: ", openr2_proto_get_error(error));
    listenerOf(c).onProtocolError(error);
}
void onLineBlocked(openr2_chan_t* c) {
    listenerOf(c).onLineBlocked();
}
void onLineIdle(openr2_chan_t* c) {
    listenerOf(c).onLineIdle();
}
void onContextLog(openr2_context_t*, openr2_log_level_t, const char*, va_list) {}
// OpenR2 acts on the result: 1 lets it go on asking for B-number digits, 0 ends the number at this
// one.
int onDnisDigit(openr2_chan_t* c, char digit) {
    return listenerOf(c).onDnisDigit(digit) ? 1 : 0;
}
void onAniDigit(openr2_chan_t* c, char digit) {
    listenerOf(c).onAniDigit(digit);
}
void onBillingPulse(openr2_chan_t*) {}

// Filled by position, so the order must be that of OpenR2's struct. Several entries share one
// signature (onCallInit, onCallAnswered, onCallEnd, onLineBlocked, onLineIdle), and swapping two
// of those would still compile.
openr2_event_interface_t kEvents = {
    onCallInit,   onCallOffered,   onCallAccepted, onCallAnswered,  onCallDisconnect, onCallEnd,
    onCallRead,   onHardwareAlarm, onOsError,      onProtocolError, onLineBlocked,    onLineIdle,
    onContextLog, onDnisDigit,     onAniDigit,     onBillingPulse,
};

void onChannelLog(openr2_chan_t* channel, openr2_log_level_t, const char* format, va_list ap) {
    char line[512];
    // Cuts a longer line at 511 characters plus the terminator. The argument list can be walked
    // only once, so the text is formatted here a single time for both readers below.
    std::vsnprintf(line, sizeof line, format, ap);
    R2Endpoint& endpoint = endpointOf(channel);
    if (const auto& trace = endpoint.trace()) trace(openr2_chan_get_number(channel), line);
    if (endpoint.tracingCalls()) endpoint.listener().onTraceLine(line);
}

// The context's settings that OpenR2 takes once made, each called only when the settings give it: a span left
// at its defaults makes no call here.
using ContextSetting = void (*)(openr2_context_t*, const telephony::R2SpanSettings&);

// Member and setter are template arguments, so each instance is a plain function that fits
// ContextSetting, whatever the member's type. The test is for presence, not value: a setting given
// as false still reaches OpenR2, as 0.
template <auto Member, auto Setter>
void applyIfSet(openr2_context_t* context, const telephony::R2SpanSettings& settings) {
    if (const auto& value = settings.*Member) Setter(context, static_cast<int>(*value));
}

using S = telephony::R2SpanSettings;
// The variant and the two maximum lengths are not here because openr2_context_new takes them
// itself.
constexpr std::array<ContextSetting, 7> kContextSettings{
    applyIfSet<&S::aniFirst, openr2_context_set_ani_first>,
    applyIfSet<&S::mfBackTimeoutMs, openr2_context_set_mf_back_timeout>,
    applyIfSet<&S::meteringPulseTimeoutMs, openr2_context_set_metering_pulse_timeout>,
    applyIfSet<&S::mfThreshold, openr2_context_set_mf_threshold>,
    applyIfSet<&S::doubleAnswer, openr2_context_set_double_answer>,
    applyIfSet<&S::immediateAccept, openr2_context_set_immediate_accept>,
    applyIfSet<&S::skipCategory, openr2_context_set_skip_category_request>,
};

// What a call's trace holds: the signalling both ways and what went wrong, not OpenR2's inner workings.
constexpr int kCallTraceLevels =
    OR2_LOG_ERROR | OR2_LOG_WARNING | OR2_LOG_NOTICE | OR2_LOG_DEBUG | OR2_LOG_MF_TRACE | OR2_LOG_CAS_TRACE;

}  // namespace

openr2_variant_t variantOf(telephony::R2Variant variant) {
    const std::string code(telephony::codeOf(variant));
    const openr2_variant_t known = openr2_proto_get_variant(code.c_str());
    if (known == OR2_VAR_UNKNOWN) throw std::runtime_error("OpenR2 não conhece a variante " + code);
    return known;
}

openr2_calling_party_category_t categoryOf(telephony::R2Category category) {
    const std::string name(telephony::nameOf(category));
    const openr2_calling_party_category_t known = openr2_proto_get_category(name.c_str());
    if (known == OR2_CALLING_PARTY_CATEGORY_UNKNOWN)
        throw std::runtime_error("OpenR2 não conhece a categoria " + name);
    return known;
}

// Goes through our own names and translates each to OpenR2's value until one matches, so the two
// enums need not share numbering. Should two names translate alike, the first in R2Category's
// order wins.
std::optional<telephony::R2Category> categoryFrom(openr2_calling_party_category_t category) {
    for (std::size_t i = 0; i < telephony::kR2CategoryNames.size(); ++i) {
        const auto named = static_cast<telephony::R2Category>(i);
        if (categoryOf(named) == category) return named;
    }
    return std::nullopt;
}

// Guards one call into OpenR2 and counts the nesting. If process() raises a callback that calls
// accept(), depth_ goes 1, 2, back to 1 as accept() returns, and 0 only when process() ends; the
// deferred actions run then, with OpenR2 no longer on the stack.
class R2Endpoint::Call {
public:
    explicit Call(R2Endpoint& endpoint) : endpoint_(endpoint), scope_(endpoint.context_.device()) {
        ++endpoint_.depth_;
    }
    ~Call() {
        if (--endpoint_.depth_ > 0) return;
        // Actions may call the endpoint again and so defer more, hence the loop. The batch is
        // moved out first, so a nested Call ending inside an action finds only new entries and
        // cannot run this batch twice. scope_ is destroyed after this body, so the actions still
        // run under it. An action must not destroy the endpoint, whose list is read again
        // afterwards.
        while (!endpoint_.deferred_.empty()) {
            auto actions = std::move(endpoint_.deferred_);
            endpoint_.deferred_.clear();
            for (auto& action : actions) action();
        }
    }

private:
    R2Endpoint& endpoint_;
    DeviceScope scope_;
};

// Both names are checked before the OpenR2 context exists, so a throw there leaves nothing to
// delete; the destructor does not run for a constructor that threw.
R2Context::R2Context(ChannelDevice& device, const telephony::R2SpanSettings& settings, R2Trace trace)
    : device_(device), settings_(settings), trace_(std::move(trace)) {
    const openr2_variant_t variant = variantOf(settings_.variant);
    categoryOf(settings_.category);  // a name OpenR2 does not know stops here, not at the first call
    DeviceScope scope(device_);
    // Null MF library and transcoder: OpenR2's own MF engine and A-law tables.
    context_ = openr2_context_new(nullptr, &kEvents, nullptr, variant, settings_.maxAni, settings_.maxDnis);
    if (!context_) throw std::runtime_error("OpenR2 recusou o contexto R2");
    for (const ContextSetting apply : kContextSettings) apply(context_, settings_);
    openr2_context_set_log_level(context_, trace_ ? OR2_LOG_ALL : OR2_LOG_NOTHING);
}

R2Context::~R2Context() {
    DeviceScope scope(device_);
    // The context deletes its channels itself; deleting them here too would free them twice.
    openr2_context_delete(context_);
}

R2Endpoint& R2Context::open(int channo, R2Listener& listener) {
    DeviceScope scope(device_);
    openr2_chan_t* channel = openr2_chan_new(context_, channo, nullptr, nullptr);
    if (!channel)
        throw std::runtime_error("OpenR2 recusou o canal " + std::to_string(channo) + ": " +
                                 openr2_context_error_string(openr2_context_get_last_error(context_)));
    // Held by unique_ptr so that its address, which OpenR2 keeps as client data, stays the same
    // when more endpoints are added.
    auto& endpoint = *endpoints_.emplace_back(std::make_unique<R2Endpoint>(*this, channel, listener));
    openr2_chan_set_client_data(channel, &endpoint);
    if (trace_) {
        openr2_chan_set_logging_func(channel, onChannelLog);
        openr2_chan_set_log_level(channel, OR2_LOG_ALL);
    } else {
        openr2_chan_set_log_level(channel, OR2_LOG_NOTHING);
    }
    // Comes last, since OpenR2 may log or raise events from here and those need the client data
    // and log settings in place.
    endpoint.setIdle();
    return endpoint;
}

R2Endpoint::R2Endpoint(R2Context& context, openr2_chan_t* channel, R2Listener& listener)
    : context_(context), channel_(channel), listener_(listener) {}

void R2Endpoint::process() {
    Call call(*this);
    // Answers -1 also when there was merely nothing to do: the result tells nothing.
    openr2_chan_process_event(channel_);
}

int R2Endpoint::msToNextTimer() {
    Call call(*this);
    return openr2_chan_get_time_to_next_event(channel_);
}

// True only says that OpenR2 took the request; what becomes of the call arrives through the
// listener. The copies supply the terminating zero a string_view need not have.
bool R2Endpoint::makeCall(std::string_view ani, std::string_view dnis) {
    Call call(*this);
    const std::string a(ani), d(dnis);
    return openr2_chan_make_call(channel_, a.c_str(), d.c_str(), categoryOf(context_.settings().category)) == 0;
}

void R2Endpoint::accept() {
    Call call(*this);
    openr2_chan_accept_call(channel_, context_.settings().chargeCalls ? OR2_CALL_WITH_CHARGE : OR2_CALL_NO_CHARGE);
}

void R2Endpoint::answer() {
    Call call(*this);
    openr2_chan_answer_call(channel_);
}

void R2Endpoint::disconnect(openr2_call_disconnect_cause_t cause) {
    Call call(*this);
    // Only a normal clearing becomes a forced release; any other cause goes out as given.
    if (cause == OR2_CAUSE_NORMAL_CLEARING && context_.settings().forcedRelease) cause = OR2_CAUSE_FORCED_RELEASE;
    openr2_chan_disconnect_call(channel_, cause);
}

// Gives the cause to refuse with, or nullopt to let the call pass. Collect calls meet two tests:
// with allowCollectCalls off they get their own cause whatever the accepted mask says, and with it
// on they still need their bit in the mask.
std::optional<openr2_call_disconnect_cause_t> R2Endpoint::refusal(
    std::optional<telephony::R2Category> category) const {
    const telephony::R2SpanSettings& settings = context_.settings();
    if (!category) return std::nullopt;  // nothing the settings could have named
    if (*category == telephony::R2Category::CollectCall && !settings.allowCollectCalls)
        return OR2_CAUSE_COLLECT_CALL_REJECTED;
    if ((settings.accepted & telephony::bitOf(*category)) == 0) return OR2_CAUSE_UNALLOCATED_NUMBER;
    return std::nullopt;
}

void R2Endpoint::setIdle() {
    Call call(*this);
    openr2_chan_set_idle(channel_);
}

// Also opens the traceLine output, which depends on tracingCalls_. The logging function is set
// here because open() installs it only when the context has a trace.
void R2Endpoint::traceCalls() {
    tracingCalls_ = true;
    openr2_chan_set_logging_func(channel_, onChannelLog);
    // The environment's full trace, when on, keeps its levels.
    if (!context_.trace()) openr2_chan_set_log_level(channel_, static_cast<openr2_log_level_t>(kCallTraceLevels));
}

// Inside a call into OpenR2 the action waits for the outermost Call to end; outside one it runs at
// once, under a Call of its own, so whatever it defers in turn waits until it has finished.
void R2Endpoint::defer(std::function<void()> action) {
    if (depth_ == 0) {
        Call call(*this);
        action();
        return;
    }
    deferred_.push_back(std::move(action));
}

}  // namespace kelthar::card
