#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <sstream>

#include "audio/Loudness.h"
#include "helpers/SchedulerHarness.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"

namespace orv {
namespace {

using test::SchedulerHarness;

platform::DateTime At(int h, int m, int s, int ms = 0) {
    return platform::DateTime{2026, 12, 13, uint16_t(h), uint16_t(m), uint16_t(s), uint16_t(ms)};
}

// A marked file (its level tells it apart in the output) that the cache's sidecar says was
// measured at `lufs`, its peaks far below full scale.
std::string MeasuredMarked(SchedulerHarness& h, const std::string& relative, float level, double lufs) {
    const std::string path = h.config.data_dir + "/" + relative;
    EXPECT_TRUE(test::WriteMarkedWav(path, {level, 10, {}}));
    const auto info = platform::Stat(path);
    LoudnessSidecar sidecar;
    sidecar.sha256 = platform::Sha256Hex(*platform::Sha256OfFile(path));
    sidecar.measurement.integratedLufs = lufs;
    sidecar.measurement.samplePeakDbfs = -30;
    sidecar.measurement.analyser = LoudnessAnalyserName();
    sidecar.seen.push_back({path, info->size, info->fileId, info->lastWriteUtcMs});
    EXPECT_TRUE(WriteSidecar(LoudnessSidecarDir(h.config), sidecar));
    return path;
}

std::vector<nlohmann::json> Events(const SchedulerHarness& h, const std::string& name) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(h.JournalText());
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line);
        if (j["event"] == name) out.push_back(j);
    }
    return out;
}

// Music and an ad: each plays at the target for its category, its gain in the log and in its
// journal events.
TEST(SchedulerLoudness, EachItemPlaysAtItsCategorysTarget) {
    SchedulerHarness h(At(9, 59, 58), [](AppConfig& c) {
        c.loudness.enabled = true;
        c.loudness.offsetAdDb = -6;
    });
    const std::string music = MeasuredMarked(h, "music/a.wav", 0.25f, -8);
    const std::string ad = MeasuredMarked(h, "ad/b.wav", 0.5f, -20);
    std::string b = SchedulerHarness::Elem("B", ad, "10:00:10");
    b.insert(b.find("</ELEM>"), "<Category>ad</Category>");
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", music, "10:00:00") + b);
    h.Start();
    // The worker finds the files' levels in real time while the harness's clock stands still: a
    // player has minutes for it before a day starts, the test only what it waits here.
    for (int i = 0; i < 1000 && !(SchedulerTestPeer::LevelKnown(h.scheduler(), music) &&
                                  SchedulerTestPeer::LevelKnown(h.scheduler(), ad));
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    h.RunUntil(At(10, 0, 15));
    h.StopAndJoin();

    // -18 - -8 = -10 dB for the music, -24 - -20 = -4 dB for the ad.
    EXPECT_NEAR(h.HeardAt(At(10, 0, 5)).level, 0.25 * std::pow(10.0, -10.0 / 20), 1e-4);
    EXPECT_NEAR(h.HeardAt(At(10, 0, 12)).level, 0.5 * std::pow(10.0, -4.0 / 20), 1e-4);
    const std::string log = h.Log();
    EXPECT_NE(log.find("Level of " + music + ": gain -10.0 dB, measured -8.00 LUFS, target -18.00 LUFS"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Level of " + ad + ": gain -4.0 dB, measured -20.00 LUFS, target -24.00 LUFS"),
              std::string::npos);
    EXPECT_NE(log.find("Play " + ad + ", gain -4.0 dB"), std::string::npos);
    const auto first = Events(h, "play_start");
    const auto second = Events(h, "transition");  // the next item's start
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_DOUBLE_EQ(first[0]["loudnessLufs"].get<double>(), -8.0);
    EXPECT_DOUBLE_EQ(first[0]["gainDb"].get<double>(), -10.0);
    EXPECT_DOUBLE_EQ(second[0]["gainDb"].get<double>(), -4.0);
    for (const auto& stop : Events(h, "play_stop")) EXPECT_TRUE(stop.contains("gainDb")) << stop;
    // Lifecycle events carry no level.
    EXPECT_FALSE(Events(h, "player_started").at(0).contains("gainDb"));
}

}  // namespace
}  // namespace orv
