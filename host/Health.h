#pragma once
// The program's health as a monitor sees it, worked out from the port status: how many calls are up, how many
// ports a call can use, which spans are in alarm, and one verdict with the exit code `kelthar --status` ends
// with (0 all well, 1 a span in alarm or some ports unusable, 2 no port usable). The service manager's
// STATUS= line and the start's check are made from it too.
//
// Pure functions of a PortStatus; they run on the thread that owns it.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/PortStatus.h"

namespace kelthar {

// Row i of kHealthRows is health i; worse health has a higher value.
enum class Health : std::uint8_t { Ok, Degraded, Down };

struct HealthRow {
    Health health;
    int exitCode;           // what --status ends with
    std::string_view name;  // in --status --json and the metrics
    std::string_view text;  // as --status shows it
};

inline constexpr std::array<HealthRow, 3> kHealthRows{{
    {Health::Ok, 0, "ok", "normal"},
    {Health::Degraded, 1, "warning", "degradado"},
    {Health::Down, 2, "critical", "crítico"},
}};

namespace detail {
constexpr bool healthRowsInOrder() {
    for (std::size_t i = 0; i < kHealthRows.size(); ++i)
        if (static_cast<std::size_t>(kHealthRows[i].health) != i || kHealthRows[i].exitCode != static_cast<int>(i))
            return false;
    return true;
}
}  // namespace detail
static_assert(detail::healthRowsInOrder(), "row i of the health table is health i, and its exit code is i");

constexpr const HealthRow& rowOf(Health health) {
    return kHealthRows[static_cast<std::size_t>(health)];
}

struct HealthSummary {
    bool libraryStarted = false;
    int callsUp = 0;       // network ports (1-30) with a call on them
    int usablePorts = 0;   // of the 60
    int unusablePorts = 0;
    std::array<int, kSpans + 1> alarms{};  // per span, the codes on (element 0 unused)
    Health health = Health::Down;
};

HealthSummary summarize(const PortStatus& status);

// "Nenhuma porta utilizável: a biblioteca não foi iniciada", "12 portas inutilizáveis", "Span 1 em alarme",
// joined with "; ", or "normal": why the health is what it is, in one line.
std::string healthReason(const HealthSummary& summary);

// The line under --status's heading: the time the status was taken, how long the program has run and its
// health, "Em 2026-12-16 08:10:00, ativo há 1:02:03 — saúde: degradado (Span 1 em alarme)".
std::string healthLine(const HealthSummary& summary, std::chrono::system_clock::time_point at,
                       std::chrono::seconds uptime);

// The one line the service manager shows (STATUS=): "chamadas: 3; portas utilizáveis: 60 de 60; spans em
// alarme: nenhuma".
std::string serviceStatusLine(const HealthSummary& summary);

}  // namespace kelthar
