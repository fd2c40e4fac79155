/*
 * Runs the orvantis-demo tool end to end and checks the server folder it makes: the point JSON,
 * the playlists and each media file. PlannedItems collects, from today's and tomorrow's playlist
 * XML, the items that start within the hour after the run began. The main test then checks each
 * item's cue order, the spacing and overlap between items, a different dominant note for each, and
 * loudness that alternates between hot and quiet. A second test passes bad arguments and expects
 * exit 1 with the reason on stderr and no folder made.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "audio/AudioCue.h"
#include "audio/AudioDecoder.h"
#include "audio/Loudness.h"
#include "core/Text.h"
#include "helpers/AudioFixtures.h"
#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "playout/PlaylistTiming.h"
#include "schedule/Playlist.h"

namespace orv {
namespace {

using test::TempDir;

constexpr const char* kPoint = "123456789";

test::ProgramResult MakeDemo(const std::vector<std::string>& args) {
    std::vector<std::string> all{"make"};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunProgram(test::BuiltProgram("orvantis-demo"), all, {}, 120000);
}

int64_t LocalNowMs() { return platform::ToEpochMs(platform::CurrentClock().LocalNow()); }

// A planned item with its start as local wall-clock milliseconds since 1970.
struct Planned {
    PlaylistItem item;
    int64_t startMs = 0;
};

// The items of today's and tomorrow's playlists that start within an hour from `fromMs`, by start
// (tomorrow's may repeat the programme a day later).
std::vector<Planned> PlannedItems(const std::string& folder, int64_t fromMs) {
    std::vector<Planned> out;
    for (int day = 0; day < 2; ++day) {
        // Day 1 is fromMs plus 86400000 ms, so a run close to midnight still finds items that
        // start after it.
        const platform::DateTime date = platform::FromEpochMs(fromMs + day * 86400000ll);
        const std::string path = folder + "/playlists/" + kPoint + "/" + FormatDateToken(date, "yyyyMMdd") + ".xml";
        if (!platform::Stat(path)) continue;
        Playlist playlist;
        EXPECT_TRUE(LoadPlaylistXml(path, DateKey(date), playlist)) << path;
        // Midnight of that date on the same local-millisecond scale; an item planned at 28800000
        // ms starts at 08:00 of that day.
        const int64_t midnight = platform::DaysFromCivil(date.year, date.month, date.day) * 86400000ll;
        for (const PlaylistItem& item : playlist.items) {
            const int64_t start = midnight + item.plannedStartMs;
            // The window is [fromMs, fromMs + 3600000), one hour.
            if (start >= fromMs && start < fromMs + 3600000) out.push_back({item, start});
        }
    }
    // Sorted because the items of two days have been merged.
    std::sort(out.begin(), out.end(), [](const Planned& a, const Planned& b) { return a.startMs < b.startMs; });
    return out;
}

// The semitone between 110 and 1760 Hz that is loudest in one second from 5 s into the file.
double DominantNote(const std::string& path) {
    AudioDecoder decoder;
    EXPECT_EQ(decoder.Open(path), 0) << path;
    // The test assumes 48000 frames per second, so this seek lands at 5 s and the read covers one
    // second.
    EXPECT_EQ(decoder.SeekToFrame(5 * 48000), 0);
    std::vector<float> stereo(2 * 48000);
    uint64_t read = 0;
    EXPECT_EQ(decoder.Read(stereo.data(), 48000, read), 0);
    EXPECT_EQ(read, 48000u);
    const std::vector<float> left = test::LeftChannel(stereo);
    EXPECT_GT(test::Rms(left), 0.01) << path;  // the quiet masters too
    double best = 0, bestAmplitude = 0;
    // n from -24 to 24 gives semitones from 110 Hz (440 / 4) to 1760 Hz (440 * 4); the strict >
    // keeps the lower note when two are equal.
    for (int n = -24; n <= 24; ++n) {
        const double hz = 440.0 * std::pow(2.0, n / 12.0);
        const double amplitude = test::ToneAmplitude(left, hz);
        if (amplitude > bestAmplitude) {
            best = hz;
            bestAmplitude = amplitude;
        }
    }
    return best;
}

TEST(DemoTool, MakesAFolderWhoseScheduleStartsSoonWithDistinctTaggedAudio) {
    TempDir dir;
    const std::string folder = dir / "server";
    // before and after bracket the run, so the first start must lie between before + 30 s and
    // after + 31 s, allowing one second of slack.
    const int64_t before = LocalNowMs();
    const auto r =
        MakeDemo({"--folder", folder, "--point", kPoint, "--password", "1234567", "--start-in", "30", "--items", "3"});
    const int64_t after = LocalNowMs();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const auto point = nlohmann::json::parse(test::ReadFileText(folder + "/points/" + kPoint + ".json"));
    EXPECT_EQ(point["password"], "1234567");

    const std::vector<Planned> planned = PlannedItems(folder, before);
    ASSERT_EQ(planned.size(), 3u) << r.out;
    EXPECT_GE(planned[0].startMs, before + 30000);
    EXPECT_LE(planned[0].startMs, after + 31000);
    int ads = 0;
    std::set<long> notes;
    for (size_t i = 0; i < planned.size(); ++i) {
        const PlaylistItem& item = planned[i].item;
        SCOPED_TRACE(item.source);
        EXPECT_TRUE(item.category == "ad" || item.category == "music");
        // The comparison adds 1 for each ad, and exactly one of the three must be an ad.
        ads += item.category == "ad";
        const std::string path = folder + "/media/" + item.source;

        const AudioCue cue = LoadAudioCue(path);
        EXPECT_GE(cue.durationMs, 25000u);
        EXPECT_LE(cue.durationMs, 40000u);
        EXPECT_TRUE(cue.hasEnd && cue.hasStartNext);
        EXPECT_GT(cue.fadeInMs, 0u);
        // Together these require fadeIn < startThis < fadeOut < startNext < end < duration.
        EXPECT_LT(cue.fadeInMs, cue.startThisMs);
        EXPECT_LT(cue.startThisMs, cue.fadeOutMs);
        EXPECT_LT(cue.fadeOutMs, cue.startNextMs);
        EXPECT_LT(cue.startNextMs, cue.endMs);
        EXPECT_LT(cue.endMs, cue.durationMs);
        // The playlist's running time keeps the cue's own end.
        AudioCue timed = cue;
        // The playlist's Runtime must agree with the cue, so applying the playlist timing changes
        // nothing.
        ApplyPlaylistTiming(item, timed);
        EXPECT_EQ(timed, cue);

        if (i + 1 < planned.size()) {
            const int64_t spacing = planned[i + 1].startMs - planned[i].startMs;
            EXPECT_GE(spacing, 20000);
            EXPECT_LE(spacing, 30000);
            // The fade-out begins before the next item starts and ends after it: they overlap.
            EXPECT_LT(cue.fadeOutMs - cue.startThisMs, spacing);
            EXPECT_GT(cue.endMs - cue.startThisMs, spacing);
        }
        // Rounding to whole hertz lets the set tell the notes apart; three items need three
        // different values.
        notes.insert(std::lround(DominantNote(path)));
        // Hot and quiet in turn, 20 LU apart, for the player to level.
        const LoudnessAnalysis level = AnalyseLoudness(path, false);
        ASSERT_TRUE(level.measurement.integratedLufs);
        // Even-numbered items must measure near -8 LUFS and odd-numbered ones near -28, each
        // within 1 LU.
        EXPECT_NEAR(*level.measurement.integratedLufs, i % 2 == 0 ? -8.0 : -28.0, 1.0);
        EXPECT_LT(level.measurement.samplePeakDbfs, 0.0);
        EXPECT_NE(r.out.find("mastered at"), std::string::npos);
    }
    EXPECT_EQ(ads, 1);
    EXPECT_EQ(notes.size(), planned.size()) << "items sound alike";

    // One line per thing made: three media files, the point and the playlists.
    size_t mediaLines = 0;
    for (size_t p = r.out.find("\nmedia/"); p != std::string::npos; p = r.out.find("\nmedia/", p + 1)) ++mediaLines;
    // The first output line has no newline in front of it, so an output that begins with "media/"
    // adds one to the count.
    EXPECT_EQ(mediaLines + (r.out.rfind("media/", 0) == 0), 3u) << r.out;
    EXPECT_NE(r.out.find("\npoints/123456789.json: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nplaylists/123456789/"), std::string::npos) << r.out;
}

TEST(DemoTool, BadArgumentsExitOneWithAReason) {
    TempDir dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--point", kPoint, "--password", "1234567"}, "--folder is required"},
        {{"--folder", dir / "f", "--point", "12345", "--password", "1234567"}, "9 digits"},
        {{"--folder", dir / "f", "--point", kPoint, "--password", "12"}, "7 digits"},
        {{"--folder", dir / "f", "--point", kPoint, "--password", "1234567", "--items", "1"}, "--items"},
        {{"--folder", dir / "f", "--point", kPoint, "--password", "1234567", "--start-in", "-5"}, "--start-in"},
        {{"--folder", dir / "f", "--point", kPoint, "--password", "1234567", "--colour"}, "--colour needs a value"},
    };
    // Every case must exit 1 and name its reason on stderr.
    for (const auto& [args, reason] : cases) {
        const auto r = MakeDemo(args);
        EXPECT_EQ(r.exitCode, 1) << reason;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
    // None of the rejected runs may have created folder f.
    EXPECT_FALSE(platform::Stat(dir / "f"));

    test::WriteFile(dir / "file", "not a folder");
    // A path that is an ordinary file cannot become the folder, so the tool has to report it and
    // exit 1.
    const auto r = MakeDemo({"--folder", dir / "file", "--point", kPoint, "--password", "1234567"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("orvantis-demo: cannot create the folder"), std::string::npos) << r.err;
    EXPECT_EQ(test::RunProgram(test::BuiltProgram("orvantis-demo"), {"play"}).exitCode, 1);
}

}  // namespace
}  // namespace orv
