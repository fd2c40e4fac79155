/*
 * Converts dates to and from epoch milliseconds through a day count; FromEpochMs splits
 * milliseconds into whole days and a remainder, and AddMilliseconds goes through both.
 */
#include "platform/DateTime.h"

namespace orv::platform {

// Howard Hinnant's civil-calendar algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that leap day ends the year: January and February belong to
    // the year before, e.g. 2024-02-10 uses 2023.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: March 1 gives 0, January 1 gives (153*10+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

int64_t ToEpochMs(const DateTime& dt) {
    const int64_t days = DaysFromCivil(dt.year, dt.month, dt.day);
    return ((days * 24 + dt.hour) * 60 + dt.minute) * 60000 + dt.second * 1000 + dt.millisecond;
}

DateTime FromEpochMs(int64_t ms) {
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Division truncates toward zero, so -1 ms gives days 0 and rest -1; this makes it day -1 at
    // 86399999 ms, 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    DateTime dt;
    dt.year = static_cast<uint16_t>(y);
    dt.month = static_cast<uint16_t>(m);
    dt.day = static_cast<uint16_t>(d);
    dt.hour = static_cast<uint16_t>(rest / 3600000);
    dt.minute = static_cast<uint16_t>(rest / 60000 % 60);
    dt.second = static_cast<uint16_t>(rest / 1000 % 60);
    dt.millisecond = static_cast<uint16_t>(rest % 1000);
    return dt;
}

DateTime AddMilliseconds(const DateTime& dt, int64_t ms) { return FromEpochMs(ToEpochMs(dt) + ms); }

}  // namespace orv::platform
