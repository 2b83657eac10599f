/*
 * Builds the status document by appending text piece by piece, with no JSON library, so quotes,
 * commas and brackets are all kept right by hand here. statusJson writes the program and health
 * fields first, then an array of ports and an array of spans with the alarms that are on. Texts go
 * through jsonString, and durations are measured against the one steady-clock time passed in, so
 * they all refer to the same instant.
 */
#include "host/StatusJson.h"

#include <ctime>

#include "host/Health.h"
#include "host/PlainNumbers.h"
#include "host/StatusTable.h"
#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
    return decimal(std::chrono::duration<double>(d).count(), 3);
}

// The wall-clock time with its offset from UTC, as ISO 8601 gives it: "2026-12-16T08:10:00-03:00".
std::string isoTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
    std::string iso = text;
    // %z gives the offset without a colon: "-0300" becomes "-03:00" by putting one before the last
    // two characters.
    if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
    return iso;
}

// No value becomes a bare null rather than abcdText's "-". The bits stay a string because a JSON
// number cannot begin with extra zeros: 1 is written as "0001".
std::string optionalBits(const std::optional<std::int32_t>& bits) {
    return bits ? jsonString(abcdText(bits)) : "null";
}

}  // namespace

std::string jsonString(std::string_view utf8) {
    // Bytes that are not UTF-8 are written as the log writes them, so the document is always valid JSON.
    const std::string text = telephony::escapeText(utf8, telephony::EscapeStyle::LogLine);
    std::string out = "\"";
    // Runs after escapeText, so a backslash that step put in is doubled here and a JSON reader
    // gets back the text as the log shows it.
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string statusJson(const PortStatus& status, const ProgramIdentity& who, std::chrono::steady_clock::time_point now,
                       std::chrono::system_clock::time_point wallNow) {
    const HealthSummary summary = summarize(status);
    const HealthRow& health = rowOf(summary.health);
    std::string out = "{\"schema\":" + std::to_string(kStatusJsonSchema);
    out += ",\"pid\":" + std::to_string(who.pid);
    out += ",\"component\":" + jsonString(who.component);
    out += ",\"version\":" + jsonString(who.version);
    out += ",\"time\":" + jsonString(isoTime(wallNow));
    out += ",\"uptime_seconds\":" + seconds(now - who.started);
    out += ",\"health\":" + jsonString(health.name);
    out += ",\"exit_code\":" + std::to_string(health.exitCode);
    out += ",\"reason\":" + jsonString(healthReason(summary));
    out += std::string(",\"library_started\":") + (summary.libraryStarted ? "true" : "false");
    out += ",\"calls_up\":" + std::to_string(summary.callsUp);
    out += ",\"ports_usable\":" + std::to_string(summary.usablePorts);
    out += ",\"ports_unusable\":" + std::to_string(summary.unusablePorts);
    out += ",\"ports\":[";
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p) {
        const PortView view = status.port(p);
        if (p > 1) out += ',';
        out += "{\"port\":" + std::to_string(p);
        out += ",\"span\":" + std::to_string(spanOf(p));
        out += ",\"state\":" + jsonString(nameOf(view.state));
        out += ",\"state_text\":" + jsonString(textOf(view.state));
        out += std::string(",\"usable\":") + (status.usable(p) ? "true" : "false");
        out += std::string(",\"e1_thread\":") + (view.e1Thread ? "true" : "false");
        out += std::string(",\"pass_through\":") + (view.passThrough ? "true" : "false");
        out += ",\"rings\":" + std::to_string(view.rings);
        out += ",\"abcd_received\":" + optionalBits(view.abcdReceived);
        out += ",\"abcd_sent\":" + optionalBits(view.abcdSent);
        out += ",\"a_number\":" + jsonString(view.aNumber);
        out += ",\"b_number\":" + jsonString(view.bNumber);
        // A missing category, partner or call is null, while an empty A or B number stays an empty
        // string.
        out += ",\"category\":" + (view.category.empty() ? std::string("null") : jsonString(view.category));
        out += ",\"partner\":" + (view.partner == 0 ? std::string("null") : std::to_string(view.partner));
        out += ",\"call_seconds\":" + (view.callSince ? seconds(now - *view.callSince) : std::string("null"));
        out += '}';
    }
    out += "],\"spans\":[";
    for (int span = 1; span <= kSpans; ++span) {
        if (span > 1) out += ',';
        // Ports are numbered on from span to span: at 30 ports a span, span 2 covers 31 to 60.
        const int first = (span - 1) * passthrough::kSideSize + 1;
        out += "{\"span\":" + std::to_string(span) + ",\"first_port\":" + std::to_string(first) +
               ",\"last_port\":" + std::to_string(first + passthrough::kSideSize - 1) + ",\"alarms\":[";
        bool any = false;
        for (std::size_t i = 0; i < telephony::kAlarms.size(); ++i) {
            const auto& row = telephony::kAlarms[i];
            // alarmsSince is read by the alarm's place in kAlarms, so both must keep the same
            // order. An alarm is written only with its bit set and its start time known, since
            // on_seconds needs that time.
            const auto& since = status.alarmsSince(span)[i];
            if ((status.alarms(span) & row.code) == 0 || !since) continue;
            // The index cannot tell whether a comma is due, because alarms that are off are
            // skipped.
            if (any) out += ',';
            any = true;
            out += "{\"code\":" + std::to_string(row.code) + ",\"name\":" + jsonString(row.name) +
                   ",\"text\":" + jsonString(telephony::alarmLabel(row)) + ",\"on_seconds\":" + seconds(now - *since) + "}";
        }
        out += "]}";
    }
    out += "]}\n";
    return out;
}

}  // namespace kelthar
