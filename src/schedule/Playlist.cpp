/*
 * Helpers for playlist times and names. Dates are date keys, year*10000 + month*100 + day, so keys
 * compare in calendar order. Times of day are milliseconds from local midnight. The string helpers
 * take file names, media identities and categories from a source path or URL.
 */
#include "schedule/Playlist.h"

#include "core/Text.h"
#include "platform/Clock.h"

namespace orv {

bool ByStart(const PlaylistItem& a, const PlaylistItem& b) {
    // Equal starts fall back to id. The stable sort in the parser then keeps document order when
    // both start and id are equal.
    if (a.plannedStartMs != b.plannedStartMs) return a.plannedStartMs < b.plannedStartMs;
    return a.id < b.id;
}

uint32_t MillisecondsFromMidnight() {
    const platform::DateTime t = platform::CurrentClock().LocalNow();
    // For example, 13:05:07.250 gives (47107)*1000 + 250 = 47107250.
    return ((t.hour * 3600u) + (t.minute * 60u) + t.second) * 1000u + t.millisecond;
}

uint32_t DateKey(const platform::DateTime& date) { return date.year * 10000u + date.month * 100u + date.day; }

namespace {
// Splits the key back into year, month and day for the day count.
int64_t DaysOf(uint32_t dateKey) { return platform::DaysFromCivil(dateKey / 10000, dateKey / 100 % 100, dateKey % 100); }
}  // namespace

// Works through day counts, so month ends, year ends and leap days come out right. It is negative
// when `to` is earlier than `from`.
int64_t MidnightsApartMs(uint32_t from, uint32_t to) { return (DaysOf(to) - DaysOf(from)) * kDayMs; }

int64_t MillisecondsSinceMidnightOf(uint32_t date) {
    const platform::DateTime now = platform::CurrentClock().LocalNow();
    const int64_t sinceToday = ((now.hour * 3600 + now.minute * 60 + now.second) * 1000LL) + now.millisecond;
    // Read against yesterday's key, 01:00 today gives 86400000 + 3600000 = 90000000.
    return sinceToday + MidnightsApartMs(date, DateKey(now));
}

std::string DateFileName(const platform::DateTime& date) { return "playlist_" + FormatDateToken(date, "yyyyMMdd") + ".xml"; }

std::string FileNameFromPathOrUrl(std::string_view text) {
    const size_t sep = text.find_last_of("/\\");
    if (sep != std::string_view::npos) text.remove_prefix(sep + 1);
    // A query is cut before a fragment, so "a.mp3?x#y" and "a.mp3#y" both give "a.mp3".
    text = text.substr(0, text.find('?'));
    text = text.substr(0, text.find('#'));
    return std::string(text);
}

std::string FileNameFromLocalPath(std::string_view path) {
    const size_t sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// Only the query is dropped, so URLs that differ only in their query name the same media.
std::string ScheduleMediaIdentity(std::string_view source) { return std::string(source.substr(0, source.find('?'))); }

bool IsKnownCategory(std::string_view text) {
    const std::string lower = ToLower(text);
    return lower == "music" || lower == "ad" || lower == "content";
}

// The order is: the given category if known, then the first path segment, then any "/name/" or
// "\name\" anywhere in the source, and "music" when nothing matches.
std::string CategoryFromSource(std::string_view source, std::string_view category) {
    if (IsKnownCategory(category)) return ToLower(category);

    std::string_view rest = source;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::string first = ToLower(rest.substr(0, rest.find_first_of("/\\")));
    if (IsKnownCategory(first)) return first;

    const std::string lower = ToLower(source);
    for (const char* name : {"music", "ad", "content"}) {
        const std::string slash = std::string("/") + name + "/";
        const std::string backslash = std::string("\\") + name + "\\";
        if (lower.find(slash) != std::string::npos || lower.find(backslash) != std::string::npos) return name;
    }
    return "music";
}

// True only for exactly n ASCII digits; with n 0, only the empty text passes.
bool IsDigits(std::string_view text, size_t n) {
    if (text.size() != n) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace orv
