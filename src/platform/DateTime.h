#pragma once

#include <cstdint>

namespace orv::platform {

// A calendar date and time of day, as the local clock reads it.
struct DateTime {
    uint16_t year = 1970;
    uint16_t month = 1;   // 1..12
    uint16_t day = 1;     // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// Milliseconds since 1970-01-01 00:00:00 of a date and time, no time zone involved.
int64_t ToEpochMs(const DateTime& dt);
DateTime FromEpochMs(int64_t ms);

// The same wall-clock reading moved by a number of milliseconds (no time-zone rules).
DateTime AddMilliseconds(const DateTime& dt, int64_t ms);

}  // namespace orv::platform
