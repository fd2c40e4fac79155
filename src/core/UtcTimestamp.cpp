/*
 * Formats epoch milliseconds as ISO 8601 UTC text with a trailing Z. platform::FromEpochMs splits
 * the instant into calendar fields, and snprintf prints them zero-padded, with or without a
 * three-digit millisecond part.
 */
#include "core/UtcTimestamp.h"

#include <cstdio>

#include "platform/DateTime.h"

namespace orv {

std::string UtcTimestamp(int64_t utcMs) {
    const platform::DateTime t = platform::FromEpochMs(utcMs);
    char text[64];  // room for any field values, so the format never truncates
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second}, unsigned{t.millisecond});
    return text;
}

std::string UtcTimestampSeconds(int64_t utcMs) {
    const platform::DateTime t = platform::FromEpochMs(utcMs);
    char text[64];
    // The same fields with the millisecond field left out.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return text;
}

}  // namespace orv
