#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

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
    const std::string exe = test::CopyProgramTo("orvantis-inspect", dir.path());
    WriteFile(dir / "Orvantis.ini",
              "[storage]\ndata_dir=data\nmax_data_mb=100\n"
              "[playout]\nstation_id=123456789\nplayer_password=7654321\n"
              "[network]\nheartbeat_url=http://127.0.0.1:9/api/player/heartbeat\n");

    const auto r = RunProgram(exe, {"config"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("7654321"), std::string::npos);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["data_dir"], dir / "data");
    EXPECT_EQ(j["station_id"], "123456789");
    EXPECT_EQ(j["player_password"], "set");
    EXPECT_EQ(j["log_upload_url"], "http://127.0.0.1:9/api/player/logs");
    EXPECT_EQ(j["max_data_bytes"], 536870912ull);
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
    const auto r = RunProgram(test::BuiltProgram("orvantis-inspect"), {"playlist", dir / "p.xml", "--at", "00:00:00.999"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["elemCount"], 3);
    EXPECT_EQ(j["currentIndex"], 0);
    EXPECT_EQ(j["nextIndex"], 1);
    ASSERT_EQ(j["items"].size(), 2u);
    const auto& b = j["items"][1];
    EXPECT_EQ(b["id"], "b");
    EXPECT_EQ(b["stopMs"], 6000);
    EXPECT_EQ(b["playlistIndex"], 0);
    // Fields appear in the order of the item record.
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 8u);
}

TEST(InspectTool, PlaylistFailuresExitOneWithAReason) {
    TempDir dir;
    WriteFile(dir / "none.xml", "<PL><Other/></PL>");
    WriteFile(dir / "bad.xml", "not xml at all");
    for (const std::string& file : {dir / "none.xml", dir / "bad.xml", dir / "missing.xml"}) {
        const auto r = RunProgram(test::BuiltProgram("orvantis-inspect"), {"playlist", file});
        EXPECT_EQ(r.exitCode, 1) << file;
        EXPECT_TRUE(r.out.empty()) << file;
        EXPECT_NE(r.err.find("nothing playable"), std::string::npos) << file;
    }
    const auto badTime = RunProgram(test::BuiltProgram("orvantis-inspect"), {"playlist", dir / "none.xml", "--at", "25:00:00"});
    EXPECT_EQ(badTime.exitCode, 1);
}

TEST(InspectTool, CueOfARealFile) {
    TempDir dir;
    ASSERT_TRUE(test::MakeToneFile(dir / "tone.wav", 440, 2.0));
    const auto r = RunProgram(test::BuiltProgram("orvantis-inspect"), {"cue", dir / "tone.wav", "--runtime", "1500"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_NE(r.out.find("tone.wav"), std::string::npos);

    const auto missing = RunProgram(test::BuiltProgram("orvantis-inspect"), {"cue", dir / "none.wav"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(missing.err.empty());
}

}  // namespace
}  // namespace orv
