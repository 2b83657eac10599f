#pragma once
// The program's figures for a monitoring system (--metrics): a snapshot of plain numbers, taken on the relay's
// thread from the port status and the call counts, and its text in the exposition format a scraper asks for
// (OpenMetrics 1.0, or the older Prometheus text format 0.0.4). Taking a snapshot only copies numbers; the
// text is written on the metrics server's thread, so that the relay spends next to nothing on a scrape.
//
// takeMetrics runs on the thread that owns the status; the rest are pure functions, for any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/CallRecords.h"
#include "host/Health.h"
#include "host/PortStatus.h"
#include "host/StatusJson.h"
#include "telephony/Alarms.h"

namespace kelthar {

struct MetricsSnapshot {
    std::string version, component;
    std::chrono::steady_clock::time_point taken{};  // when it was taken, for its age when served
    double uptimeSeconds = 0;
    Health health = Health::Down;
    bool libraryStarted = false;
    int callsUp = 0;
    // By span (element 0 unused), then state (kPortStates).
    std::array<std::array<int, kPortStates.size()>, kSpans + 1> portsByState{};
    std::array<int, kSpans + 1> usablePorts{};
    // By span, then row of telephony::kAlarms: how long the alarm has been on, in seconds; none while off.
    std::array<std::array<std::optional<double>, telephony::kAlarms.size()>, kSpans + 1> alarmSeconds{};
    std::array<LineTroubles, kSpans + 1> troubles{};
    CallCounts calls;
};

// `records` may be null (the calls are then all zero).
MetricsSnapshot takeMetrics(const PortStatus& status, const CallRecords* records, const ProgramIdentity& who,
                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

enum class Exposition : std::uint8_t { OpenMetrics, PrometheusText };

struct ExpositionRow {
    Exposition format;
    std::string_view contentType;
};
inline constexpr std::array<ExpositionRow, 2> kExpositions{{
    {Exposition::OpenMetrics, "application/openmetrics-text; version=1.0.0; charset=utf-8"},
    {Exposition::PrometheusText, "text/plain; version=0.0.4; charset=utf-8"},
}};
static_assert(static_cast<std::size_t>(kExpositions[1].format) == 1, "row i of the exposition table is format i");

constexpr std::string_view contentType(Exposition format) {
    return kExpositions[static_cast<std::size_t>(format)].contentType;
}

// The format a scraper's Accept header asks for: OpenMetrics when it names it, else the older text format.
Exposition expositionFor(std::string_view accept);

// The whole exposition; the snapshot's age is counted up to `now`.
std::string metricsText(const MetricsSnapshot& snapshot, Exposition format,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace kelthar
