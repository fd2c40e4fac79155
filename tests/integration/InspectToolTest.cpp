/*
 * Runs the built orvantis-inspect program as a separate process and checks what its config,
 * playlist, cue and loudness subcommands print. Success is JSON on standard output with exit code
 * 0; failure is exit code 1 with a reason on standard error. Where the tool must find a player's
 * INI, the test copies the program into a temporary folder beside a freshly written Orvantis.ini;
 * otherwise it runs the built binary directly. The loudness case also writes a sidecar through the
 * library's own WriteSidecar, so the tool reads figures stored the way the player stores them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "audio/Loudness.h"
#include "helpers/AudioFixtures.h"
#include "helpers/Programs.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

using test::RunProgram;
using test::TempDir;
using test::WriteFile;

TEST(InspectTool, ConfigShowsEveryFieldButNeverThePassword) {
    TempDir dir;
    // The tool is copied beside the INI written next, so it reads that file as its own
    // configuration.
    const std::string exe = test::CopyProgramTo("orvantis-inspect", dir.path());
    WriteFile(dir / "Orvantis.ini",
              "[storage]\ndata_dir=data\nmax_data_mb=100\n"
              "[playout]\nstation_id=123456789\nplayer_password=7654321\n"
              "[network]\nheartbeat_url=http://127.0.0.1:9/api/player/heartbeat\n");

    const auto r = RunProgram(exe, {"config"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The raw password must appear nowhere in the output, not merely be absent from its own key.
    EXPECT_EQ(r.out.find("7654321"), std::string::npos);
    const auto j = nlohmann::json::parse(r.out);
    // data_dir=data is relative and comes back resolved against the folder the copied program sits
    // in.
    EXPECT_EQ(j["data_dir"], dir / "data");
    EXPECT_EQ(j["station_id"], "123456789");
    EXPECT_EQ(j["player_password"], "set");
    // No log URL is configured; the expected one is the heartbeat URL with its last path segment,
    // heartbeat, replaced by logs.
    EXPECT_EQ(j["log_upload_url"], "http://127.0.0.1:9/api/player/logs");
    // 536870912 bytes is 512 × 1024 × 1024.
    EXPECT_EQ(j["max_data_bytes"], 536870912ull);
    // These keys are checked only for presence, not for their values.
    for (const char* key : {"exe_dir", "exe_ini_path", "data_ini_path", "playlist_url", "audio_base_url",
                            "heartbeat_url", "cache_dir", "media_dir", "log_dir", "player_session_id",
                            "refresh_seconds", "heartbeat_seconds", "cleanup_unused_days"}) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    // Looking creates nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(InspectTool, PlaylistAtATimeOfDay) {
    TempDir dir;
    WriteFile(dir / "p.xml",
              "<PL><ELEM><ID>b</ID><PlanStartTime>1000</PlanStartTime><Runtime>5000</Runtime>"
              "<File>music/b.mp3</File></ELEM><ELEM><ID>x</ID></ELEM>"
              "<ELEM><ID>a</ID><StartTime>0</StartTime><File>a.mp3</File></ELEM></PL>");
    // 00:00:00.999 is 999 ms into the day, one millisecond before b's PlanStartTime of 1000.
    const auto r = RunProgram(test::BuiltProgram("orvantis-inspect"), {"playlist", dir / "p.xml", "--at", "00:00:00.999"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // elemCount counts all three ELEM records, including x, which has no File and no start time.
    EXPECT_EQ(j["elemCount"], 3);
    // At 999 ms, item 0 (a, from 0) is playing and item 1 (b, from 1000) is next.
    EXPECT_EQ(j["currentIndex"], 0);
    EXPECT_EQ(j["nextIndex"], 1);
    // Only a and b become items and x is left out; items are ordered by start time, so a
    // (StartTime 0) is first and b (1000) second.
    ASSERT_EQ(j["items"].size(), 2u);
    const auto& b = j["items"][1];
    EXPECT_EQ(b["id"], "b");
    // stopMs = PlanStartTime + Runtime = 1000 + 5000.
    EXPECT_EQ(b["stopMs"], 6000);
    // playlistIndex keeps b's position among the ELEM records, 0, although it is item 1.
    EXPECT_EQ(b["playlistIndex"], 0);
    // Fields appear in the order of the item record.
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
    // Only the count of keys is checked, not their names.
    EXPECT_EQ(keys.size(), 8u);
}

TEST(InspectTool, PlaylistFailuresExitOneWithAReason) {
    TempDir dir;
    WriteFile(dir / "none.xml", "<PL><Other/></PL>");
    WriteFile(dir / "bad.xml", "not xml at all");
    // An empty playlist, a file that is not XML and a missing file all get the same message.
    for (const std::string& file : {dir / "none.xml", dir / "bad.xml", dir / "missing.xml"}) {
        const auto r = RunProgram(test::BuiltProgram("orvantis-inspect"), {"playlist", file});
        EXPECT_EQ(r.exitCode, 1) << file;
        // Failure leaves standard output empty; the reason goes only to standard error.
        EXPECT_TRUE(r.out.empty()) << file;
        EXPECT_NE(r.err.find("nothing playable"), std::string::npos) << file;
    }
    const auto badTime = RunProgram(test::BuiltProgram("orvantis-inspect"), {"playlist", dir / "none.xml", "--at", "25:00:00"});
    EXPECT_EQ(badTime.exitCode, 1);
}

TEST(InspectTool, CueOfARealFile) {
    TempDir dir;
    // The cue subcommand is run on a real 2 s, 440 Hz tone with a runtime of 1500 given on the
    // command line.
    ASSERT_TRUE(test::MakeToneFile(dir / "tone.wav", 440, 2.0));
    const auto r = RunProgram(test::BuiltProgram("orvantis-inspect"), {"cue", dir / "tone.wav", "--runtime", "1500"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Parsed without exceptions: a failed parse yields a discarded value, which the next assertion
    // reports together with the raw output.
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    // The output names the file it cued.
    EXPECT_NE(r.out.find("tone.wav"), std::string::npos);

    const auto missing = RunProgram(test::BuiltProgram("orvantis-inspect"), {"cue", dir / "none.wav"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(missing.err.empty());
}

// A copy of the tool beside a player's INI: a file measured now, the same content found in the
// player's sidecar, each with the gain its category gets and why; a file that is not audio fails.
TEST(InspectTool, LoudnessMeasuresOrShowsTheStoredFigures) {
    TempDir dir;
    const std::string exe = test::CopyProgramTo("orvantis-inspect", dir.path());
    // Only the ad category gets an offset, +2, which the expected gain and target below include.
    WriteFile(dir / "Orvantis.ini", "[storage]\ndata_dir=data\n[playout]\nloudness_offset_ad=2\n");
    std::filesystem::create_directories(dir / "data/ad");
    const std::string tone = "0.398*sin(2*PI*997*t)";  // -8 LUFS
    // The file sits under data/ad, which is what makes the tool report the category ad.
    ASSERT_TRUE(test::MakeExprFile(dir / "data/ad/hot.wav", tone + "|" + tone, 5, 48000));

    const auto now = RunProgram(exe, {"loudness", dir / "data/ad/hot.wav"});
    ASSERT_EQ(now.exitCode, 0) << now.err;
    const auto j = nlohmann::json::parse(now.out).at(0);
    EXPECT_NEAR(j["integratedLufs"].get<double>(), -8, 0.1);
    EXPECT_NEAR(j["samplePeakDbfs"].get<double>(), -8, 0.1);
    EXPECT_GE(j["truePeakDbfs"].get<double>(), j["samplePeakDbfs"].get<double>());
    EXPECT_EQ(j["category"], "ad");
    EXPECT_EQ(j["measurement"], "measured now");
    EXPECT_NEAR(j["gainDb"].get<double>(), -8, 0.1);  // -18 + 2 - -8
    // The target -16.00 is the base -18 plus the ad offset of 2.
    EXPECT_NE(j["why"].get<std::string>().find("target -16.00 LUFS"), std::string::npos) << j["why"];
    EXPECT_FALSE(std::filesystem::exists(dir / "data/cache/loudness")) << "looking stores nothing";

    // What the player stored is shown as stored, whatever the file's name; --measure measures.
    LoudnessSidecar stored{j["sha256"], {}, {}};
    stored.measurement.integratedLufs = -30;
    stored.measurement.samplePeakDbfs = -20;
    stored.measurement.analyser = LoudnessAnalyserName();
    std::filesystem::create_directories(dir / "data/cache/loudness");
    ASSERT_TRUE(WriteSidecar(dir / "data/cache/loudness", stored));
    // The copy has a different name and lies outside data/ad, so only the content hash links it to
    // the stored figures.
    std::filesystem::copy_file(dir / "data/ad/hot.wav", dir / "renamed.wav");
    // --category music replaces the folder-derived category, so no ad offset applies.
    const auto shown = RunProgram(exe, {"loudness", dir / "renamed.wav", "--category", "music"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const auto s = nlohmann::json::parse(shown.out).at(0);
    EXPECT_EQ(s["integratedLufs"], -30.0);
    EXPECT_NE(s["measurement"].get<std::string>().find("stored"), std::string::npos);
    EXPECT_NEAR(s["gainDb"].get<double>(), 12, 0.01);  // -18 - -30, within the ceiling
    // --measure ignores the sidecar and decodes the file again, giving back the real -8 LUFS.
    const auto measured = RunProgram(exe, {"loudness", "--measure", dir / "renamed.wav"});
    EXPECT_NEAR(nlohmann::json::parse(measured.out).at(0)["integratedLufs"].get<double>(), -8, 0.1);

    WriteFile(dir / "junk.mp3", std::string(1000, 'x'));
    // One undecodable file and one missing path in a single run: exit code 1, and standard error
    // carries a reason for each.
    const auto bad = RunProgram(exe, {"loudness", dir / "junk.mp3", dir / "missing.wav"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("could not be decoded"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("not a file"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace orv
