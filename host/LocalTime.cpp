#include "host/LocalTime.h"

#include <cstdio>

namespace kelthar {

Instant localInstant(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return Instant{std::chrono::system_clock::from_time_t(t), std::chrono::seconds(local.tm_gmtoff)};
}

Instant localNow() {
    const auto now = std::chrono::system_clock::now();
    Instant instant = localInstant(std::chrono::system_clock::to_time_t(now));
    instant.at = now;
    return instant;
}

std::string isoTime(const Instant& t) {
    using namespace std::chrono;
    const auto local = floor<seconds>(t.at) + t.utcOffset;
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    const long long off = t.utcOffset.count();
    const long long offAbs = off < 0 ? -off : off;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%c%02lld:%02lld", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(hms.hours().count()),
                  static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()),
                  off < 0 ? '-' : '+', offAbs / 3600, offAbs / 60 % 60);
    return text;
}

}  // namespace kelthar
