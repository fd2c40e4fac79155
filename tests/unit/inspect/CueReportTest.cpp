/*
 * Tests the cue report: parsing its command-line arguments into a CueReportRequest, then building
 * JSON from a generated MP3. One MP3 carries a cue PRIV frame and one has no tag at all. Optional
 * timing changes the computed end and fade values.
 */
#include "inspect/CueReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/AudioCueWriter.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

TEST(CueReport, ParsesArguments) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string reason;
    };
    // Options may come before or after the single file; values must be whole non-negative numbers
    // that fit in 32 bits, so 4294967296 fails.
    const Case cases[] = {
        {{"a.mp3"}, true, ""},
        {{"a.mp3", "--start", "36000000", "--stop", "36180000"}, true, ""},
        {{"--runtime", "4000", "a.mp3"}, true, ""},
        {{}, false, "no file given"},
        {{"a.mp3", "b.mp3"}, false, "more than one file given"},
        {{"a.mp3", "--start"}, false, "--start needs a number of milliseconds"},
        {{"a.mp3", "--stop", "-5"}, false, "--stop needs a number of milliseconds"},
        {{"a.mp3", "--runtime", "4294967296"}, false, "--runtime needs a number of milliseconds"},
        {{"a.mp3", "--at", "5"}, false, "unknown option --at"},
    };
    for (const Case& c : cases) {
        CueReportRequest r;
        std::string reason;
        EXPECT_EQ(ParseCueReportArgs(c.args, r, reason), c.ok) << testing::PrintToString(c.args);
        EXPECT_EQ(reason, c.reason);
    }
    CueReportRequest r;
    std::string reason;
    // Only start and runtime are given: stopMs stays 0, and runtime becomes the item's duration.
    ASSERT_TRUE(ParseCueReportArgs({"a.mp3", "--start", "100", "--runtime", "4000"}, r, reason));
    EXPECT_EQ(r.path, "a.mp3");
    EXPECT_EQ(r.Item().plannedStartMs, 100u);
    EXPECT_EQ(r.Item().stopMs, 0u);
    EXPECT_EQ(r.Item().durationMs, 4000u);
    EXPECT_TRUE(r.HasTiming());
}

TEST(CueReport, ReportsTagValuesAndTimedCue) {
    test::TempDir dir;
    const std::string plain = dir / "plain.mp3";
    // A 3 s tone at 44100 Hz; "-id3v2_version 0" keeps ffmpeg from writing an ID3v2 tag, so the
    // test's own tag is the only one.
    ASSERT_TRUE(test::MakeToneFile(plain, 440, 3.0, 44100, 0.5, "-c:a libmp3lame -b:a 128k -id3v2_version 0"));
    const std::string path = dir / "cue.mp3";
    // An ID3v2.3 tag holding one PRIV frame, owned by kCueOwnerId, with StartThis 22050 and Tempo
    // 120, is put in front of the plain audio.
    test::WriteFile(
        path, Id3Tag(3, Id3PrivFrame(std::string(kCueOwnerId), CueBlob({{"StartThis", 22050}, {"Tempo", 120}}), 3)) +
                  test::ReadFileText(plain));

    CueReportRequest request;
    request.path = path;
    AudioCue cue;
    auto doc = nlohmann::json::parse(CueReportJson(request, &cue));
    EXPECT_EQ(doc["file"], path);
    EXPECT_EQ(doc["cueFrame"], true);
    EXPECT_EQ(doc["values"]["StartThis"], 22050.0);
    EXPECT_EQ(doc["values"]["Tempo"], 120.0);
    EXPECT_TRUE(doc["timing"].is_null());
    EXPECT_EQ(doc["cue"]["durationMs"], 3000);
    // 22050 at 44100 Hz is 500 ms.
    EXPECT_EQ(doc["cue"]["startThisMs"], 500);
    EXPECT_EQ(doc["cue"]["hasEnd"], true);
    EXPECT_EQ(doc["cue"]["endMs"], 3000);
    // The out-parameter receives the same cue that LoadAudioCue reads from the file.
    EXPECT_EQ(cue, LoadAudioCue(path));

    request.startMs = 36000000;
    request.stopMs = 36001000;
    doc = nlohmann::json::parse(CueReportJson(request));
    EXPECT_EQ(doc["timing"]["plannedStartMs"], 36000000);
    // The 1000 ms from start to stop, added to the 500 ms StartThis point, puts the end at 1500
    // ms.
    EXPECT_EQ(doc["cue"]["endMs"], 1500);
    EXPECT_EQ(doc["cue"]["fadeOutMs"], 500);

    request = {};
    request.path = plain;
    doc = nlohmann::json::parse(CueReportJson(request));
    EXPECT_EQ(doc["cueFrame"], false);
    EXPECT_TRUE(doc["values"].empty());
    // Without a cue frame, startNextMs falls at the file's full 3000 ms.
    EXPECT_EQ(doc["cue"]["startNextMs"], 3000);
}

}  // namespace
}  // namespace orv
