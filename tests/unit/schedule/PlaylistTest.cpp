/*
 * Unit tests pin down the schedule helpers: what default-constructed playlist values hold, the
 * ByStart ordering, and the lookups that pick the current and next item by milliseconds since
 * midnight. They also cover the file-name, media-identity and category derivations from a source
 * string, the digit check, and the date key and time of day read from the clock. Most tests are
 * tables of cases, and each failure message names the input it came from.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers/ManualClock.h"
#include "schedule/Playlist.h"
#include "schedule/ScheduleLookup.h"

namespace orv {
namespace {

// Builds a playlist whose items take their plannedStartMs in the order given and share one source,
// so start times are the only thing that differs between items.
Playlist WithStarts(std::initializer_list<uint32_t> starts) {
    Playlist p;
    for (const uint32_t s : starts) {
        PlaylistItem item;
        item.plannedStartMs = s;
        item.source = "x.mp3";
        p.items.push_back(item);
    }
    return p;
}

TEST(PlaylistTest, NewValuesAreEmpty) {
    const PlaylistItem item;
    EXPECT_TRUE(item.id.empty() && item.category.empty() && item.source.empty() && item.localPath.empty());
    // A single sum covers the four numeric fields at once; it is zero when each of them defaults
    // to zero.
    EXPECT_EQ(item.plannedStartMs + item.durationMs + item.stopMs + item.playlistIndex, 0u);
    const Playlist p;
    EXPECT_EQ(p.date, 0u);
    EXPECT_TRUE(p.items.empty());
}

TEST(PlaylistTest, ByStartOrdersByStartThenIdBytes) {
    PlaylistItem a9, a10, early;
    a9.id = "A9";
    a9.plannedStartMs = 1000;
    a10.id = "A10";
    a10.plannedStartMs = 1000;
    early.id = "Z";
    early.plannedStartMs = 999;
    // Equal starts fall back to comparing ids byte by byte, not as numbers: "A10" precedes "A9"
    // because at the second byte '1' is less than '9'.
    EXPECT_TRUE(ByStart(a10, a9));
    EXPECT_FALSE(ByStart(a9, a10));
    // An item never precedes itself, which std::sort and std::is_sorted need from the comparator.
    EXPECT_FALSE(ByStart(a9, a9));
    EXPECT_TRUE(ByStart(early, a10));

    PlaylistItem big;
    big.plannedStartMs = 4294967295u;
    EXPECT_TRUE(ByStart(a9, big));  // unsigned comparison
}

// The cases expect -1 only for an empty playlist and otherwise the last item whose start is at or
// before nowMs. With starts {0, 1000, 1000} at 1000 the later of the tied pair (index 2) wins, and
// at 999 index 0 does. Before the first start (100 against {5000, 9000}) the answer is still 0,
// not -1, and starts near the top of the uint32_t range compare unsigned.
TEST(ScheduleLookupTest, FindCurrentIndex) {
    struct Case {
        Playlist playlist;
        uint32_t nowMs;
        int expected;
    };
    const Case cases[] = {
        {WithStarts({}), 0, -1},
        {WithStarts({0, 1000, 1000}), 1000, 2},
        {WithStarts({0, 1000, 1000}), 999, 0},
        {WithStarts({5000, 9000}), 100, 0},
        {WithStarts({5000, 9000}), 9000, 1},
        {WithStarts({5000, 9000}), 86399999, 1},
        {WithStarts({0}), 0, 0},
        {WithStarts({0, 4294967295u}), 4294967294u, 0},
        {WithStarts({0, 4294967295u}), 4294967295u, 1},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(FindCurrentIndex(tc.playlist, tc.nowMs), tc.expected)
            << tc.playlist.items.size() << " items at " << tc.nowMs;
    }
}

// The cases expect the first item whose start is strictly greater than ms, or -1 if there is none.
// With {0, 1000, 2000}, ms 1000 gives 2 and ms 2000 gives -1. With the duplicates in {0, 1000,
// 1000, 2000}, ms 0 gives 1, the first of the tied pair.
TEST(ScheduleLookupTest, FindNextIndexAfter) {
    struct Case {
        Playlist playlist;
        uint32_t ms;
        int expected;
    };
    const Case cases[] = {
        {WithStarts({}), 0, -1},
        {WithStarts({0, 1000, 2000}), 1000, 2},
        {WithStarts({0, 1000, 2000}), 2000, -1},
        {WithStarts({0, 1000, 2000}), 999, 1},
        {WithStarts({0, 1000, 1000, 2000}), 0, 1},
        {WithStarts({5000}), 0, 0},
        {WithStarts({5000}), 4294967295u, -1},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(FindNextIndexAfter(tc.playlist, tc.ms), tc.expected)
            << tc.playlist.items.size() << " items after " << tc.ms;
    }
}

// The cases show the name taken after the last '/' or '\\' first, then cut at the first '?' or
// '#'. So "b.mp3?x=1#frag" and "b.mp3#frag?x" both give "b.mp3", a trailing separator gives an
// empty name, and "x.mp3?a/b" gives "b".
TEST(PlaylistNamingTest, FileNameFromPathOrUrl) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h/a/b.mp3?x=1#frag", "b.mp3"},
        {"https://h/a/b.mp3#frag?x", "b.mp3"},
        {"C:\\media\\ad\\spot.mp3", "spot.mp3"},
        {"music/a\\b.mp3", "b.mp3"},
        {"plain.mp3", "plain.mp3"},
        {"dir/", ""},
        {"", ""},
        {"x.mp3?a/b", "b"},  // the last separator counts, even inside the query
    };
    for (const Case& tc : cases) EXPECT_EQ(FileNameFromPathOrUrl(tc.text), tc.expected) << tc.text;

    // A local path is split only at separators, so a '?' stays part of the name.
    EXPECT_EQ(FileNameFromLocalPath("/var/cache/music/a.mp3"), "a.mp3");
    EXPECT_EQ(FileNameFromLocalPath("C:\\x\\a.mp3?x"), "a.mp3?x");
    EXPECT_EQ(FileNameFromLocalPath("a.mp3"), "a.mp3");

    // The identity drops everything from '?' on but keeps a '#' fragment, so two URLs that differ
    // only in their query share one identity.
    EXPECT_EQ(ScheduleMediaIdentity("https://h/a.mp3?token=1&x=2"), "https://h/a.mp3");
    EXPECT_EQ(ScheduleMediaIdentity("https://h/a.mp3#f"), "https://h/a.mp3#f");
    EXPECT_EQ(ScheduleMediaIdentity("a.mp3"), "a.mp3");
}

// The cases expect a known folder name in the source to win over the category argument. It matches
// case-insensitively as a whole segment between '/' or '\\' separators, as a first segment after
// leading separators, or anywhere in the text, including the query. "/music/" is tried before
// "/ad/", which comes before "/content/". A segment without a closing separator ("x/ad"), a longer
// name ("adverts") and an unknown category ("jingle") all give the default "music".
TEST(PlaylistNamingTest, CategoryFromSource) {
    struct Case {
        const char* source;
        const char* category;
        const char* expected;
    };
    const Case cases[] = {
        {"ad/spot.mp3", "", "ad"},
        {"https://h/media/content/x.mp3", "jingle", "content"},
        {"x.mp3", "AD", "ad"},
        {"x.mp3", "", "music"},
        {"x.mp3", "Content", "content"},
        {"\\\\/Content\\x.mp3", "", "content"},
        {"MUSIC", "", "music"},                            // first segment is the whole source
        {"C:\\shop\\AD\\x.mp3", "", "ad"},
        {"https://h/Ad/x.mp3", "", "ad"},
        {"https://h/ad/music/x.mp3", "", "music"},         // "/music/" is searched first
        {"https://h/content/ad/x.mp3", "", "ad"},
        {"https://h/adverts/x.mp3", "", "music"},
        {"https://h/x.mp3?c=/ad/", "", "ad"},
        {"/ad", "", "ad"},
        {"x/ad", "", "music"},                             // no closing separator
        {"x.mp3", "jingle", "music"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(CategoryFromSource(tc.source, tc.category), tc.expected) << tc.source << " | " << tc.category;
    }
    // Known names match case-insensitively; an empty name is not known.
    EXPECT_TRUE(IsKnownCategory("MUSIC"));
    EXPECT_FALSE(IsKnownCategory("jingle"));
    EXPECT_FALSE(IsKnownCategory(""));
}

// The cases expect true only when the text is exactly n bytes long and every byte is an ASCII '0'
// to '9'. An empty text with n equal to 0 passes.
TEST(PlaylistNamingTest, IsDigits) {
    EXPECT_TRUE(IsDigits("123456789", 9));
    EXPECT_FALSE(IsDigits("12345678", 9));
    EXPECT_FALSE(IsDigits("12345678a", 9));
    EXPECT_FALSE(IsDigits("1234567890", 9));
    EXPECT_FALSE(IsDigits(" 12345678", 9));
    EXPECT_FALSE(IsDigits("١٢٣", 6));  // other scripts' digits (6 bytes) are not "0" to "9"
    EXPECT_TRUE(IsDigits("", 0));
}

// The expected keys are year * 10000 + month * 100 + day, and the file name pads month and day to
// two digits, so month 1 and day 2 become "0102".
TEST(PlaylistNamingTest, DateKeysAndTimeOfDay) {
    const platform::DateTime d{2026, 12, 13, 1, 2, 3, 456};
    EXPECT_EQ(DateKey(d), 20261213u);
    EXPECT_EQ(DateFileName(d), "playlist_20261213.xml");
    EXPECT_EQ(DateFileName(platform::DateTime{2027, 1, 2}), "playlist_20270102.xml");

    // While scoped lives, MillisecondsFromMidnight follows this manual clock, which the test then
    // moves by hand.
    ManualClock clock(d);
    platform::ScopedClock scoped(clock);
    // 1 h 2 min 3 s is 3723 s, so the result is 3723 * 1000 + 456 = 3723456 ms.
    EXPECT_EQ(MillisecondsFromMidnight(), (1u * 3600 + 2 * 60 + 3) * 1000 + 456);
    clock.SetLocal(platform::DateTime{2026, 12, 13, 23, 59, 59, 999});
    EXPECT_EQ(MillisecondsFromMidnight(), 86399999u);
    // One millisecond after 86399999, the last millisecond of the day, the count starts again at
    // 0.
    clock.Advance(1);
    EXPECT_EQ(MillisecondsFromMidnight(), 0u);
}

}  // namespace
}  // namespace orv
