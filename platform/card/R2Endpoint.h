#pragma once
// One OpenR2 channel on a channel of an in-memory channel device, and the context that owns it: one context
// per span, made with the span's R2 settings (variant, categories, number lengths, timers). OpenR2 reports through R2Listener from inside its own calls; a listener that wants to call OpenR2 back
// (accept, answer, clear) goes through R2Endpoint::defer, which runs once the outermost OpenR2 call has
// returned. Everything here runs on the thread that drives its owner (the card, or the simulated far ends),
// inside a DeviceScope of the context's device.
#include <cstddef>  // OpenR2's headers use size_t without including it
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openr2.h>

#include "telephony/R2Settings.h"

namespace kelthar::card {

class ChannelDevice;

class R2Listener {
public:
    virtual ~R2Listener() = default;
    virtual void onCallInit() {}
    // Answer false once the number is complete: Brazil has no end-of-number signal.
    virtual bool onDnisDigit(char /*digit*/) { return true; }
    virtual void onAniDigit(char /*digit*/) {}
    // `category` is empty when the far end sent none the settings can name.
    virtual void onCallOffered(std::string_view /*ani*/, std::string_view /*dnis*/,
                               std::optional<telephony::R2Category> /*category*/) {}
    // `charged`: the far end accepted the call as a charged one.
    virtual void onCallAccepted(bool /*charged*/) {}
    virtual void onCallAnswered() {}
    virtual void onCallDisconnect(openr2_call_disconnect_cause_t /*cause*/) {}
    virtual void onCallEnd() {}
    virtual void onProtocolError(openr2_protocol_error_t /*error*/) {}
    virtual void onLineIdle() {}
    virtual void onLineBlocked() {}
    // A line for the call's trace, once traceCalls() is on: OpenR2's own (each ABCD change and MF tone both
    // ways, what each digit meant, its errors) and the endpoint's (the category received, the disconnect
    // cause, the protocol error), without a line break.
    virtual void onTraceLine(std::string_view /*line*/) {}
};

class R2Endpoint;

// Receives OpenR2's log lines when tracing is on (KELTHAR_SIM_TRACE set in the environment).
using R2Trace = std::function<void(int channo, std::string_view line)>;

// OpenR2's own variant and category for the settings' names; throws when OpenR2 does not know one.
openr2_variant_t variantOf(telephony::R2Variant variant);
openr2_calling_party_category_t categoryOf(telephony::R2Category category);
// The settings' category for OpenR2's, or nothing for one they cannot name.
std::optional<telephony::R2Category> categoryFrom(openr2_calling_party_category_t category);

class R2Context {
public:
    // Throws when OpenR2 refuses the settings.
    R2Context(ChannelDevice& device, const telephony::R2SpanSettings& settings, R2Trace trace);
    ~R2Context();
    R2Context(const R2Context&) = delete;
    R2Context& operator=(const R2Context&) = delete;

    // Opens channel `channo` of the device under OpenR2 and leaves it idle. Throws when OpenR2 refuses it.
    R2Endpoint& open(int channo, R2Listener& listener);

    ChannelDevice& device() { return device_; }
    const R2Trace& trace() const { return trace_; }
    const telephony::R2SpanSettings& settings() const { return settings_; }
    // OpenR2's context, to read back what it took.
    openr2_context_t* handle() const { return context_; }

private:
    ChannelDevice& device_;
    telephony::R2SpanSettings settings_;
    R2Trace trace_;
    openr2_context_t* context_ = nullptr;
    std::vector<std::unique_ptr<R2Endpoint>> endpoints_;
};

class R2Endpoint {
public:
    R2Endpoint(R2Context& context, openr2_chan_t* channel, R2Listener& listener);

    // Lets OpenR2 handle whatever its channel has: CAS events, audio blocks, due timers.
    void process();
    // Milliseconds to OpenR2's next timer on this channel, or -1 when none is running.
    int msToNextTimer();

    // With the span's category.
    bool makeCall(std::string_view ani, std::string_view dnis);
    // Charged or not, as the span's settings say.
    void accept();
    void answer();
    // A normal clearing is a forced release where the span's settings ask for one.
    void disconnect(openr2_call_disconnect_cause_t cause);
    // Why the span's settings refuse an incoming call of `category`, or nothing when they take it.
    std::optional<openr2_call_disconnect_cause_t> refusal(std::optional<telephony::R2Category> category) const;
    void setIdle();
    // From now on OpenR2 logs the channel's signalling to the listener's onTraceLine.
    void traceCalls();

    // Runs `action` once no OpenR2 call is in progress on this endpoint.
    void defer(std::function<void()> action);

    R2Listener& listener() { return listener_; }
    const R2Trace& trace() const { return context_.trace(); }
    bool tracingCalls() const { return tracingCalls_; }

private:
    class Call;  // marks an OpenR2 call in progress and runs deferred actions at its end

    R2Context& context_;
    openr2_chan_t* channel_;
    R2Listener& listener_;
    int depth_ = 0;
    bool tracingCalls_ = false;
    std::vector<std::function<void()>> deferred_;
};

}  // namespace kelthar::card
