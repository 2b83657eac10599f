/*
 * Boils a PortStatus down to counts, alarm codes per span and one verdict, then words the result
 * in Portuguese. summarize() is the one function here that reads the port status; the text
 * functions work from the summary it returns, so texts made from one summary agree with each
 * other. healthReason() supplies the explanation that healthLine() and serviceStatusLine() put in
 * brackets.
 */
#include "host/Health.h"

#include <algorithm>
#include <ctime>

#include "host/StatusTable.h"

namespace kelthar {

HealthSummary summarize(const PortStatus& status) {
    HealthSummary summary;
    summary.libraryStarted = status.libraryStarted();
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p) {
        // An unusable port is skipped before its state is looked at, so a call still on it does
        // not count in callsUp.
        if (!status.usable(p)) {
            ++summary.unusablePorts;
            continue;
        }
        ++summary.usablePorts;
        // Ports on the PABX side are left out, so a call that holds a port on both sides counts
        // once.
        if (!passthrough::isPabxSide(p) && status.port(p).state != PortState::Idle) ++summary.callsUp;
    }
    bool inAlarm = false;
    for (int span = 1; span <= kSpans; ++span) {
        // A slip is counted, not a state the span stays in: it puts no span in alarm.
        summary.alarms[static_cast<std::size_t>(span)] = status.alarms(span) & telephony::kSpanStateAlarms;
        inAlarm = inAlarm || summary.alarms[static_cast<std::size_t>(span)] != 0;
    }
    // The order of the tests matters: with no usable port, unusablePorts is above 0 too, and
    // tested first it would give Degraded instead of Down. With 48 usable ports and 12 unusable
    // the result is Degraded, as it is with 60 usable and one span in alarm.
    summary.health = summary.usablePorts == 0                            ? Health::Down
                     : summary.unusablePorts > 0 || inAlarm ? Health::Degraded
                                                                         : Health::Ok;
    return summary;
}

// Parts are joined in a fixed order, ports before spans: 12 unusable ports and an alarm on span 1
// give "12 portas inutilizáveis; Span 1 em alarme". With no usable port the count is left out, but
// spans in alarm are still named.
std::string healthReason(const HealthSummary& summary) {
    std::string reason;
    const auto add = [&](const std::string& part) { reason += (reason.empty() ? "" : "; ") + part; };
    if (summary.usablePorts == 0)
        add(summary.libraryStarted ? "Nenhuma porta utilizável: nenhuma thread E1 foi criada"
                                   : "Nenhuma porta utilizável: a biblioteca não foi iniciada");
    else if (summary.unusablePorts == 1)
        add("1 porta inutilizável");
    else if (summary.unusablePorts > 1)
        add(std::to_string(summary.unusablePorts) + " portas inutilizáveis");
    for (int span = 1; span <= kSpans; ++span)
        if (summary.alarms[static_cast<std::size_t>(span)] != 0) add("Span " + std::to_string(span) + " em alarme");
    return reason.empty() ? std::string(rowOf(Health::Ok).text) : reason;
}

std::string healthLine(const HealthSummary& summary, std::chrono::system_clock::time_point at,
                       std::chrono::seconds uptime) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char when[32];
    // When strftime returns 0 the contents of the array are unspecified, so it is made an empty
    // string before being appended.
    if (std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) == 0) when[0] = '\0';
    std::string line = std::string("Em ") + when + ", ativo há " + durationText(uptime) +
                       " — saúde: " + std::string(rowOf(summary.health).text);
    if (summary.health != Health::Ok) line += " (" + healthReason(summary) + ")";
    return line;
}

std::string serviceStatusLine(const HealthSummary& summary) {
    std::string spans;
    for (int span = 1; span <= kSpans; ++span)
        if (summary.alarms[static_cast<std::size_t>(span)] != 0)
            spans += (spans.empty() ? "" : ", ") + std::to_string(span);
    std::string line = "chamadas: " + std::to_string(summary.callsUp) +
                       "; portas utilizáveis: " + std::to_string(summary.usablePorts) + " de " +
                       std::to_string(passthrough::kPorts) + "; spans em alarme: " + (spans.empty() ? "nenhuma" : spans);
    // The reason is added just when no port is usable; a degraded state already shows in the
    // counts and the span list.
    if (summary.usablePorts == 0) line += " (" + healthReason(summary) + ")";
    return line;
}

}  // namespace kelthar
