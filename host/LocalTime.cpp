/*
 * Pairs a moment with its UTC offset and formats the pair as ISO 8601. Since the offset travels in
 * the Instant, isoTime() does not consult the time zone again.
 */
#include "host/LocalTime.h"

#include "host/PlainNumbers.h"

namespace kelthar {

Instant localInstant(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return Instant{std::chrono::system_clock::from_time_t(t), std::chrono::seconds(local.tm_gmtoff)};
}

Instant localNow() {
    const auto now = std::chrono::system_clock::now();
    Instant instant = localInstant(std::chrono::system_clock::to_time_t(now));
    // time_t holds whole seconds, so the full clock reading is put back to keep its fraction.
    instant.at = now;
    return instant;
}

std::string isoTime(const Instant& t) {
    using namespace std::chrono;
    // Shifting by the offset makes the UTC calendar arithmetic below yield local fields: 17:25:53
    // UTC with -10800 s reads 14:25:53.
    const auto local = floor<seconds>(t.at) + t.utcOffset;
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    const long long off = t.utcOffset.count();
    // The sign is written separately: -12600 s becomes '-', 12600 / 3600 = 3 and 210 % 60 = 30, so
    // "-03:30".
    const long long offAbs = off < 0 ? -off : off;
    std::string text;
    appendPadded(text, int(ymd.year()), 4);
    text += '-';
    appendPadded(text, unsigned(ymd.month()), 2);
    text += '-';
    appendPadded(text, unsigned(ymd.day()), 2);
    text += 'T';
    appendPadded(text, hms.hours().count(), 2);
    text += ':';
    appendPadded(text, hms.minutes().count(), 2);
    text += ':';
    appendPadded(text, hms.seconds().count(), 2);
    text += off < 0 ? '-' : '+';
    appendPadded(text, offAbs / 3600, 2);
    text += ':';
    appendPadded(text, offAbs / 60 % 60, 2);
    return text;
}

}  // namespace kelthar
