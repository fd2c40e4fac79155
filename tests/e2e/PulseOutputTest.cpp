// The real player through a PulseAudio server of the test's own: the server killed and started
// again, its sink unloaded and loaded again, and muted; each time the player must say so (log,
// status file, journal, heartbeat) and the music must come back by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "helpers/AudioFixtures.h"
#include "helpers/Programs.h"
#include "helpers/PulseServer.h"
#include "helpers/RefServerProcess.h"
#include "helpers/Required.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "status/RuntimeStatus.h"

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;
using test::TempDir;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Polls `done` every 100 ms for at most `seconds`; the seconds it took, or -1.
double WaitUntil(double seconds, const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        if (done()) return SecondsSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

class PulseOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PulseServer::Available()) ORV_SKIP_OR_FAIL("pulseaudio, pactl, parec or setpriv is missing");
        ASSERT_TRUE(pulse_.Start()) << pulse_.Log();
        test::WriteFile(dir_ / "server/points/123456789.json", R"({"password":"7654321","name":"Pulse"})");
        ref_ = std::make_unique<test::RefServerProcess>(dir_ / "server");
        ASSERT_FALSE(ref_->baseUrl().empty());
        // No schedule: the local music folder plays, a long tone.
        std::filesystem::create_directories(dir_ / "data/music");
        ASSERT_TRUE(test::MakeToneFile(dir_ / "data/music/tone.wav", 440, 300, 48000, 0.5));
        const std::string exe = test::CopyProgramTo("orvantis", dir_.path());
        test::WriteFile(dir_ / "Orvantis.ini", ref_->PlayerIni("heartbeat_seconds=10\n"));
        platform::ChildProcess::Options options;
        options.extraEnv = pulse_.Environment();
        options.stdoutPath = dir_ / "out";
        options.stderrPath = dir_ / "err";
        ASSERT_TRUE(player_.Start(exe, {"--console"}, options));
    }
    void TearDown() override {
        if (player_.running() && player_.Send(platform::ChildProcess::Signal::Interrupt)) player_.WaitFor(30000);
    }

    std::string Output() {
        RuntimeSnapshot s;
        RuntimeStatus::LoadFromFile(dir_ / "data/cache/runtime_status.ini", s);
        return s.audioOutput;
    }
    // Sound on the shop sink in the last half second recorded.
    bool Audible() {
        const std::vector<float> rec = pulse_.Recorded();
        const size_t tail = 48000;  // frames
        if (rec.size() / 2 < tail) return false;
        const std::vector<float> last(rec.end() - long(tail), rec.end());
        return !test::SoundSpans(last).empty();
    }
    std::string Log() { return test::ReadFileText(dir_ / "data/logs/Orvantis.log"); }
    // Records afresh and waits for sound: the seconds from `since` to the first sound recorded
    // (-1 when none came within 20 s).
    double SoundAfter(Clock::time_point since) {
        const auto recording = Clock::now();
        if (!pulse_.StartRecording()) return -1;
        std::vector<test::SoundSpan> spans;
        if (WaitUntil(20, [&] { return !(spans = test::SoundSpans(pulse_.Recorded())).empty(); }) < 0) return -1;
        return std::chrono::duration<double>(recording - since).count() + spans.front().from;
    }

    TempDir dir_;
    test::PulseServer pulse_;
    std::unique_ptr<test::RefServerProcess> ref_;
    platform::ChildProcess player_;
};

TEST_F(PulseOutput, EveryLossIsToldAndTheMusicComesBackByItself) {
    ASSERT_TRUE(pulse_.StartRecording());
    ASSERT_GE(WaitUntil(20, [&] { return Audible() && Output() == "ok"; }), 0) << Log();

    // The sound server dies and comes back.
    pulse_.Kill();
    EXPECT_GE(WaitUntil(10, [&] { return Output() == "no_device"; }), 0) << Log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(pulse_.Restart()) << pulse_.Log();
    const double back = SoundAfter(Clock::now());
    EXPECT_GE(back, 0) << Log();
    std::printf("sound server back -> audible after %.2f s\n", back);
    EXPECT_GE(WaitUntil(10, [&] { return Output() == "ok"; }), 0) << Log();

    // The only real sink goes: the stream lands on the dummy sink, which SDL cannot see.
    ASSERT_TRUE(pulse_.UnloadSink());
    const double noSink = WaitUntil(20, [&] { return Output() == "no_sink"; });
    EXPECT_GE(noSink, 0) << Log();
    std::printf("sink unloaded -> no_sink in the status file after %.1f s\n", noSink);
    ASSERT_TRUE(pulse_.LoadSink());
    const double sinkBack = SoundAfter(Clock::now());
    EXPECT_GE(sinkBack, 0) << Log();
    std::printf("sink back -> audible after %.2f s\n", sinkBack);
    EXPECT_GE(WaitUntil(10, [&] { return Output() == "ok"; }), 0) << Log();

    // Muted in the system.
    ASSERT_TRUE(pulse_.Mute(true));
    EXPECT_GE(WaitUntil(20, [&] { return Output() == "muted"; }), 0) << Log();
    ASSERT_TRUE(pulse_.Mute(false));
    EXPECT_GE(WaitUntil(20, [&] { return Output() == "ok"; }), 0) << Log();
    // A heartbeat after it all, so that the journal reaches the server.
    std::this_thread::sleep_for(std::chrono::seconds(11));

    ASSERT_TRUE(player_.Send(platform::ChildProcess::Signal::Interrupt));
    ASSERT_EQ(player_.WaitFor(30000), 0) << test::ReadFileText(dir_ / "err");

    const std::string log = Log();
    for (const char* line : {"Audio output lost: device_lost", "Audio output lost: no_sink", "Audio output lost: muted"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_NE(log.find("Audio output restored after "), std::string::npos);

    // The server heard of each episode once, in order.
    std::vector<std::string> output;
    for (const auto& r : test::RefServerProcess::Records(dir_ / "server", "events.ndjson")) {
        const auto& e = r["event"];
        const std::string name = e["event"];
        if (name.rfind("output_", 0) == 0) output.push_back(name + "/" + e["completionReason"].get<std::string>());
    }
    // A loaded sound server may stall the stream for a moment on its own: an extra real episode.
    ASSERT_EQ(output.size() % 2, 0u) << ::testing::PrintToString(output);
    std::vector<std::string> causes;
    for (size_t i = 0; i < output.size(); i += 2) {
        ASSERT_EQ(output[i].rfind("output_lost/", 0), 0u) << ::testing::PrintToString(output);
        EXPECT_EQ(output[i + 1], "output_restored/output_restored") << ::testing::PrintToString(output);
        causes.push_back(output[i].substr(std::string("output_lost/").size()));
    }
    auto next = causes.begin();
    for (const char* cause : {"device_lost", "no_sink", "muted"}) {
        next = std::find(next, causes.end(), cause);
        EXPECT_NE(next, causes.end()) << cause << " in order among " << ::testing::PrintToString(causes);
    }
    // Its heartbeats carry the audio object, last.
    const auto beats = test::RefServerProcess::Records(dir_ / "server", "heartbeats.ndjson");
    ASSERT_FALSE(beats.empty());
    const auto& last = beats.back()["request"];
    EXPECT_EQ(test::Keys(last).back(), "audio");
    EXPECT_EQ(last["audio"]["output"], "ok");
    EXPECT_GE(last["audio"]["deviceReopens"].get<int>(), 1);
}

}  // namespace
}  // namespace orv
