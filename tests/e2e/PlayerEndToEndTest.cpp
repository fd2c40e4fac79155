// The real player against the reference server, its audio captured with SDL's disk driver: a
// short day of three items, checked in the server's records and in the captured samples.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "audio/Loudness.h"
#include "helpers/AudioFixtures.h"
#include "helpers/Programs.h"
#include "helpers/RefServerProcess.h"
#include "helpers/Required.h"
#include "helpers/SchedulerHarness.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "schedule/Playlist.h"

namespace orv {
namespace {

using test::TempDir;

constexpr uint32_t kRate = 48000;
constexpr const char* kPoint = "123456789";
constexpr uint32_t kContentStartMs = 500;

std::vector<float> ReadFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

std::string ClockText(uint32_t ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

TEST(PlayerEndToEnd, PlaysTheDayOnTimeAndTheServerRecordsEveryEventOnce) {
    const uint32_t now = MillisecondsFromMidnight();
    if (now > 86400000 - 60000) GTEST_SKIP() << "too close to midnight for a short day";
    TempDir dir;
    const std::string server = dir / "server";
    test::WriteFile(server + "/points/123456789.json", R"({"password":"7654321","name":"E2E"})");
    // Three items 3 s apart from 4 s on, each 3 s long with its content from 0.5 s: the capture
    // tells each one by its level and, in every sample, its position in the file.
    const std::vector<float> levels = {0.2f, 0.4f, 0.6f};
    std::filesystem::create_directories(server + "/media");
    const uint32_t first = now + 4000;
    std::string elems;
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string name = "item" + std::to_string(i) + ".wav";
        test::MarkedAudio audio{levels[i], 6, {{"StartThis", test::CueSamples(kContentStartMs)}}};
        ASSERT_TRUE(test::WriteMarkedWav(server + "/media/" + name, audio));
        elems += "<ELEM><ID>" + std::to_string(i) + "</ID><StartTime>" + std::to_string(first + 3000 * i) +
                 "</StartTime><Runtime>3000</Runtime><File>" + name + "</File><Category>music</Category></ELEM>";
    }
    test::WriteFile(server + "/playlists/123456789/" + std::to_string(DateKey(platform::CurrentClock().LocalNow())) + ".xml",
                    "<PLAYLIST>" + elems + "</PLAYLIST>");
    test::RefServerProcess ref(server);
    ASSERT_FALSE(ref.baseUrl().empty());

    // A music folder of 200 files that the player measures meanwhile, at low priority: the
    // starts stay on time all the same. The items' levels tell them apart, so they play at 0 dB,
    // measured or not: their sidecars (by content) say they are at the target already, and
    // copies in the folder keep those sidecars from going before the items are downloaded.
    std::filesystem::create_directories(dir / "data/music");
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string item = server + "/media/item" + std::to_string(i) + ".wav";
        LoudnessSidecar atTarget{platform::Sha256Hex(*platform::Sha256OfFile(item)), {}, {}};
        atTarget.measurement.integratedLufs = -18;
        atTarget.measurement.samplePeakDbfs = -30;
        atTarget.measurement.analyser = LoudnessAnalyserName();
        ASSERT_TRUE(WriteSidecar(dir / "data/cache/loudness", atTarget));
        std::filesystem::copy_file(item, dir / ("data/music/copy" + std::to_string(i) + ".wav"));
    }
    for (int i = 0; i < 200; ++i) {
        std::vector<float> tone(size_t(22050) * 2);
        for (size_t n = 0; n < tone.size(); ++n) tone[n] = float(0.01 * (1 + i % 50) * std::sin(0.1 * double(n)));
        ASSERT_TRUE(test::WriteFloatWav(dir / ("data/music/cached" + std::to_string(i) + ".wav"), 22050, 1, tone));
    }
    const std::string exe = test::CopyProgramTo("orvantis", dir.path());
    test::WriteFile(dir / "Orvantis.ini", ref.PlayerIni());
    const std::string capture = dir / "capture.raw";
    platform::ChildProcess player;
    platform::ChildProcess::Options options;
    options.extraEnv = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture};
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    ASSERT_TRUE(player.Start(exe, {"--console"}, options));
    // Until the last item has ended, then a stop as an operator would.
    const uint32_t end = first + 3000 * uint32_t(levels.size()) + 1000;
    while (MillisecondsFromMidnight() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(player.Send(platform::ChildProcess::Signal::Interrupt));
    ASSERT_EQ(player.WaitFor(30000), 0) << test::ReadFileText(dir / "err");
    const std::string log = test::ReadFileText(dir / "data/logs/Orvantis.log");
    if (log.find("miniaudio playback device started") == std::string::npos) {
        ORV_SKIP_OR_FAIL("SDL cannot open its disk audio driver here");
    }

    // Every event reached the server once, and each item started once.
    std::ifstream records(server + "/records/events.ndjson");
    std::set<std::string> ids;
    std::map<std::string, int> starts;
    std::vector<std::string> lifecycle;
    for (std::string line; std::getline(records, line);) {
        const auto event = nlohmann::json::parse(line)["event"];
        EXPECT_TRUE(ids.insert(event["eventId"].get<std::string>()).second) << line;
        EXPECT_EQ(event["platform"], "linux");
        const std::string name = event["event"];
        if (name == "play_start" || name == "transition") ++starts[event["trackId"].get<std::string>()];
        if (name.rfind("player_", 0) == 0) lifecycle.push_back(name);
    }
    EXPECT_EQ(starts, (std::map<std::string, int>{{"0", 1}, {"1", 1}, {"2", 1}})) << log;
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"player_started", "player_stopped"}));
    EXPECT_FALSE(test::ReadFileText(dir / "data/logs/playback_events_pending.ndjson").size() > 0);

    // In the capture: the items in order, each first heard at its content start give or take
    // a little (the first audible sample tells how late it started), and never two at once
    // outside their fades.
    const std::vector<float> out = ReadFloats(capture);
    size_t item = 0;
    std::vector<double> lateness(levels.size(), -1);
    for (size_t f = 0; f + 1 < out.size() / 2 && item < levels.size(); ++f) {
        const test::Heard heard = test::Hear(out, f);
        for (size_t i = item; i < levels.size(); ++i) {
            if (std::fabs(heard.level - levels[i]) < 1e-3 && heard.positionMs > 1) {
                lateness[i] = heard.positionMs - kContentStartMs;
                item = i + 1;
                break;
            }
        }
    }
    for (size_t i = 0; i < levels.size(); ++i) {
        ASSERT_GE(lateness[i], 0) << "item " << i << " (" << ClockText(first + 3000 * uint32_t(i)) << ") never heard\n"
                                  << log;
        // Generous: this is a shared machine; the benchmark reports the real figures.
        EXPECT_LT(lateness[i], 250) << "item " << i;
        std::printf("item %zu started %.1f ms after its planned time\n", i, lateness[i]);
    }
    size_t measured = 0;
    for (size_t at = log.find("Loudness measured: "); at != std::string::npos; at = log.find("Loudness measured: ", at + 1)) {
        ++measured;
    }
    std::printf("%zu files measured while it played\n", measured);
    EXPECT_GT(measured, 0u) << "the measurement ran meanwhile";
}

}  // namespace
}  // namespace orv
