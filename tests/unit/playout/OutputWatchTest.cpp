#include "playout/OutputWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/ManualAudioDevice.h"
#include "helpers/ManualClock.h"
#include "helpers/SchedulerHarness.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

using platform::SinkVerdict;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = platform::AudioDevice::kPeriodFrames;  // 80 ms

class FakeSink final : public platform::OutputSinkMonitor {
public:
    FakeSink(SinkVerdict* verdict, std::optional<uint64_t>* latencyUs) : verdict_(verdict), latencyUs_(latencyUs) {}
    platform::SinkReading Poll(bool) override { return {*verdict_, "test"}; }
    std::optional<uint64_t> AskStreamLatencyUs() override {
        ++asks;
        return *latencyUs_;
    }
    int asks = 0;

private:
    SinkVerdict* verdict_;
    std::optional<uint64_t>* latencyUs_;
};

// One segment of a test signal: a 1 kHz sine of `amplitude` (0: silence) for `seconds`.
struct Segment {
    float amplitude;
    double seconds;
};

// A mixer on a manual device and clock, watched; the test plays files and pulls the audio as
// a sound card would, one device period at a time, with a look every 400 ms.
class OutputWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::InstallClock(&clock_);
        Logger::Init(dir_ / "logs");
        auto device = std::make_unique<ManualAudioDevice>();
        device_ = device.get();
        player_ = std::make_unique<TwoDeckPlayer>(std::move(device));
        auto sink = std::make_unique<FakeSink>(&sink_, &latencyUs_);
        fakeSink_ = sink.get();
        watch_ = std::make_unique<OutputWatch>(*player_, std::move(sink));
    }
    void TearDown() override {
        watch_.reset();
        player_.reset();
        Logger::Reset();
        platform::InstallClock(nullptr);
    }

    std::string Signal(const std::string& name, const std::vector<Segment>& segments) {
        std::vector<float> samples;
        for (const Segment& s : segments) {
            const size_t n = size_t(s.seconds * kRate);
            for (size_t i = 0; i < n; ++i) samples.push_back(s.amplitude * float(std::sin(2 * M_PI * 1000.0 * double(i) / kRate)));
        }
        const std::string path = dir_ / name;
        EXPECT_TRUE(test::WriteFloatWav(path, kRate, 1, samples));
        return path;
    }
    void Play(const std::string& path, AudioCue cue = {}) {
        ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 0, clock_.TickMs()));
    }

    // Plays on for `ms`, noting what the watch reports.
    void Run(uint64_t ms, bool shouldSound = true) {
        for (uint64_t t = 0; t < ms; t += 80) {
            clock_.Advance(80);
            captured_ = device_->Pull(kPeriod);
            if ((clock_.TickMs() / 80) % 5 == 0) Look(shouldSound);
        }
    }
    void Look(bool shouldSound = true) {
        const OutputWatch::Change c = watch_->Check(shouldSound);
        if (c.lostReason) lost_.push_back(*c.lostReason);
        if (c.restored) ++restored_;
        if (c.giveUp) ++gaveUp_;
    }
    std::string Word() const { return watch_->Report().output; }

    ManualClock clock_;
    test::TempDir dir_;
    ManualAudioDevice* device_ = nullptr;
    std::unique_ptr<TwoDeckPlayer> player_;
    SinkVerdict sink_ = SinkVerdict::Real;
    std::optional<uint64_t> latencyUs_;
    FakeSink* fakeSink_ = nullptr;
    std::unique_ptr<OutputWatch> watch_;
    std::vector<float> captured_;
    std::vector<std::string> lost_;
    int restored_ = 0;
    int gaveUp_ = 0;
};

TEST_F(OutputWatchTest, DeadAirIsSilenceThatShouldNotBe) {
    struct Case {
        const char* name;
        std::vector<Segment> signal;
        bool shouldSound;
        uint32_t fadeOutFromMs;  // 0: none; else a fade from there to the end of the file
        bool deadAir;
        const char* wordAtEnd;
    };
    const Case cases[] = {
        {"tone", {{0.5f, 20}}, true, 0, false, "ok"},
        {"noise at -60 dBFS", {{0.0014f, 20}}, true, 0, true, "silent"},
        {"silence for 14 s", {{0.5f, 4}, {0.0f, 14}, {0.5f, 2}}, true, 0, false, "ok"},
        {"silence for 16 s", {{0.5f, 4}, {0.0f, 16}, {0.5f, 2}}, true, 0, true, "ok"},
        {"a long fade into silence", {{0.5f, 4}, {0.0f, 18}}, true, 4000, false, "ok"},
        {"silence when nothing should play", {{0.0f, 20}}, false, 0, false, "idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        double seconds = 0;
        for (const Segment& s : c.signal) seconds += s.seconds;
        AudioCue cue;
        cue.durationMs = uint32_t(seconds * 1000);
        cue.hasDuration = true;
        if (c.fadeOutFromMs) {
            cue.fadeOutMs = c.fadeOutFromMs;
            cue.endMs = cue.durationMs;
            cue.hasEnd = true;
        }
        Play(Signal("signal.wav", c.signal), cue);
        Run(uint64_t(seconds * 1000) - 200, c.shouldSound);
        EXPECT_EQ(lost_, c.deadAir ? std::vector<std::string>{"dead_air"} : std::vector<std::string>{});
        EXPECT_EQ(restored_, c.deadAir && std::string(c.wordAtEnd) == "ok" ? 1 : 0);
        EXPECT_EQ(Word(), c.wordAtEnd);
        TearDown();
        lost_.clear();
        restored_ = 0;
    }
    SetUp();  // for the fixture's own TearDown
}

TEST_F(OutputWatchTest, AGapBetweenItemsIsNotDeadAir) {
    const std::string tone = Signal("tone.wav", {{0.5f, 5}});
    Play(tone);
    Run(5000);
    Run(16000);  // no deck plays
    Play(tone);
    Run(4000);
    EXPECT_TRUE(lost_.empty());
    EXPECT_EQ(Word(), "ok");
}

// Quiet sound that the decks deliver: the device is reopened, the sound system restarted, and
// there it rests (a fresh process would find the same sound).
TEST_F(OutputWatchTest, DeadAirClimbsTheRepairLadder) {
    Play(Signal("quiet.wav", {{0.5f, 1}, {0.0f, 70}}));
    Run(19000);
    EXPECT_EQ(lost_, std::vector<std::string>{"dead_air"});
    EXPECT_EQ(device_->OpenCount(), 2);  // reopened once: the first repair
    EXPECT_EQ(device_->ResetCount(), 0);
    Run(18000);
    EXPECT_EQ(device_->ResetCount(), 1);  // then the sound system restarted
    Run(20000);
    EXPECT_EQ(gaveUp_, 0) << "the decks deliver: the sound itself is quiet";
    EXPECT_EQ(device_->ResetCount(), 1);
    EXPECT_EQ(lost_.size(), 1u);  // one episode, however many repairs
    EXPECT_EQ(Word(), "silent");
    EXPECT_GE(watch_->Report().silentSeconds, 45u);
    // Nothing to play no longer tells whether the silence was mended; sound does.
    Run(2000, false);
    EXPECT_EQ(restored_, 0);
    EXPECT_EQ(Word(), "idle");
}

TEST_F(OutputWatchTest, ALostDeviceIsReopenedWithBackOffAndPlaysOnWhereTheClockIs) {
    // The left channel tells the file, the right its position.
    test::MarkedAudio marked;
    marked.seconds = 60;
    ASSERT_TRUE(test::WriteMarkedWav(dir_ / "marked.wav", marked));
    Play(dir_ / "marked.wav");
    Run(2000);
    const uint64_t lostAt = clock_.TickMs();
    device_->SetOutputGone(true);
    Run(30000);  // opens fail meanwhile: after 0.5, 1.5, 3.5, 8.5, 13.5 s the fifth failure...
    EXPECT_EQ(lost_, std::vector<std::string>{"device_lost"});
    EXPECT_EQ(Word(), "no_device");
    EXPECT_EQ(device_->ResetCount(), 1);  // ...so the attempt at 18.5 s restarted the sound system
    device_->SetOutputGone(false);
    Run(9000);  // the next attempt is due within 5 s, and it is back once it has played 3 s
    EXPECT_EQ(restored_, 1);
    EXPECT_EQ(Word(), "ok");
    EXPECT_EQ(watch_->Report().deviceReopens, 1u);
    // Where the file would be had nothing happened: as long since its start as the clock says.
    const test::Heard heard = test::Hear(captured_, kPeriod / 2);
    // A pull at tick T renders [T, T + 80 ms).
    const double due = double(clock_.TickMs() - lostAt + 2000) + 40;
    EXPECT_NEAR(heard.level, marked.level, 0.01);
    EXPECT_NEAR(heard.positionMs, due, 100);
}

TEST_F(OutputWatchTest, TheSinkTellsWhetherTheShopHearsIt) {
    Play(Signal("tone.wav", {{0.5f, 30}}));
    Run(2000);
    EXPECT_EQ(Word(), "ok");
    sink_ = SinkVerdict::Dummy;
    Run(1000);
    EXPECT_EQ(Word(), "no_sink");
    sink_ = SinkVerdict::Muted;
    Run(1000);
    EXPECT_EQ(Word(), "muted");
    EXPECT_EQ(lost_, std::vector<std::string>{"no_sink"});  // one episode
    EXPECT_GE(watch_->Report().silentSeconds, 1u);
    sink_ = SinkVerdict::Unknown;  // no server to ask: judged by the device and the meter alone
    Run(1000);
    EXPECT_EQ(Word(), "ok");
    EXPECT_EQ(restored_, 1);
    EXPECT_FALSE(watch_->Report().lastAudibleAt.empty());
}

// Sound that went to a lost device, a dummy sink or a muted one was not heard.
TEST_F(OutputWatchTest, TheLastAudibleTimeStandsStillWhileNothingIsHeard) {
    Play(Signal("tone.wav", {{0.5f, 60}}));
    Run(2000);
    const std::string heard = watch_->Report().lastAudibleAt;
    ASSERT_FALSE(heard.empty());
    sink_ = SinkVerdict::Muted;
    Run(5000);
    EXPECT_EQ(watch_->Report().lastAudibleAt, heard);
    sink_ = SinkVerdict::Real;
    Run(1000);
    EXPECT_GT(watch_->Report().lastAudibleAt, heard);
}

// A device that opens but stops again at once is a failed reopen: the back-off grows and the
// state stays no_device, rather than a reopen and an episode every few seconds.
TEST_F(OutputWatchTest, AReopenThatDoesNotKeepPlayingIsAFailedOne) {
    Play(Signal("tone.wav", {{0.5f, 120}}));
    Run(1000);
    for (int i = 0; i < 10; ++i) {
        device_->SetOutputGone(true);
        Run(600);
        device_->SetOutputGone(false);  // the next reopen works, then the output goes again
        Run(2000);
    }
    EXPECT_EQ(lost_, std::vector<std::string>{"device_lost"});
    EXPECT_EQ(restored_, 0);
    EXPECT_EQ(Word(), "no_device");
    EXPECT_LE(device_->OpenCount(), 1 + 6) << "reopens spaced by the back-off";
}

// A device that stalls for a moment and plays again before its reopen is due is back once it
// has played as long as a reopened one must, not lost for ever.
TEST_F(OutputWatchTest, ADeviceThatComesBackByItselfIsRestored) {
    Play(Signal("tone.wav", {{0.5f, 30}}));
    Run(2000);
    device_->SetOutputGone(true);
    Run(400);
    EXPECT_EQ(Word(), "no_device");
    device_->SetOutputGone(false);
    Run(OutputWatch::kConfirmMs + 1000);
    EXPECT_EQ(lost_, std::vector<std::string>{"device_lost"});
    EXPECT_EQ(restored_, 1);
    EXPECT_EQ(Word(), "ok");
}

// With nothing to play for a while the device is closed, so that its thread stops waking the
// process; that is idle, not a lost device. A start armed ahead of its time opens it again and
// still sounds on its tick; sound due without a start opens it too.
TEST_F(OutputWatchTest, AnIdleDeviceSleepsAndWakesInTimeForTheNextStart) {
    const std::string tone = Signal("tone.wav", {{0.5f, 2}});
    Play(tone);
    Run(2500);
    Run(OutputWatch::kSleepAfterIdleMs - 1000, false);
    EXPECT_TRUE(device_->IsStarted()) << "not idle long enough yet";
    Run(2000, false);
    EXPECT_FALSE(device_->IsStarted());
    EXPECT_TRUE(player_->DeviceAsleep());
    Run(30000, false);
    EXPECT_EQ(Word(), "idle");
    EXPECT_TRUE(lost_.empty());
    EXPECT_EQ(device_->OpenCount(), 1) << "a sleeping device is not reopened as a lost one";

    const uint64_t armedAt = clock_.TickMs();
    ASSERT_TRUE(player_->PlayOnFreeDeck(tone, AudioCue{}, 0, armedAt + 300));
    EXPECT_EQ(device_->OpenCount(), 2);
    std::vector<float> heard;
    for (int i = 0; i < 6; ++i) {
        clock_.Advance(80);
        const std::vector<float> period = device_->Pull(kPeriod);
        heard.insert(heard.end(), period.begin(), period.end());
    }
    const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return std::fabs(v) > 1e-4f; });
    ASSERT_NE(first, heard.end());
    // The first pull, at the tick 80 ms after arming, renders from that tick on.
    const double soundsAtMs = 80.0 + double((first - heard.begin()) / 2) * 1000.0 / kRate;
    EXPECT_NEAR(soundsAtMs, 300.0, 1.0);
    Run(1000);
    EXPECT_EQ(Word(), "ok");
    EXPECT_TRUE(lost_.empty());

    Run(OutputWatch::kSleepAfterIdleMs + 2000, false);
    ASSERT_TRUE(player_->DeviceAsleep());
    Look(true);
    EXPECT_TRUE(device_->IsStarted());
    EXPECT_FALSE(player_->DeviceAsleep());
}

// The server's figure for our stream reaches the mixer once the stream has settled, as the
// median of the last few answers (one that wandered does not move it); without a stream of
// ours or a server, the device's own buffer counts again.
TEST_F(OutputWatchTest, TheMixerPlacesStartsByTheServersLatency) {
    device_->SetBufferLatencyMs(80);
    latencyUs_ = 2000000;  // what the sink held before our stream came
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(1000);
        Look();
    }
    EXPECT_EQ(fakeSink_->asks, 0) << "not asked while the stream settles";
    struct Step {
        const char* what;
        std::optional<uint32_t> answerMs;  // nullopt: no stream of ours
        uint32_t latencyMs;
    } steps[] = {
        {"the first answer", 150, 150},
        {"one that wandered", 70, 150},
        {"back in line", 152, 150},
        {"a moved output", 190, 152},
        {"moved again", 190, 152},
        {"moved for good", 190, 190},
        {"no stream of ours", std::nullopt, 190},
        {"again", std::nullopt, 190},
        {"a third time: the device's buffer", std::nullopt, 80},
        {"a new stream", 40, 40},
    };
    for (const Step& s : steps) {
        clock_.Advance(1000);
        latencyUs_.reset();
        if (s.answerMs) latencyUs_ = uint64_t(*s.answerMs) * 1000 + 400;
        Look();
        EXPECT_EQ(player_->OutputLatencyMs(), s.latencyMs) << s.what;
    }
    // Asked about once a second, not on every look.
    const int asks = fakeSink_->asks;
    clock_.Advance(400);
    Look();
    EXPECT_EQ(fakeSink_->asks, asks);
    // With no server, it is not asked and the device's buffer counts.
    sink_ = SinkVerdict::Unknown;
    clock_.Advance(1000);
    Look();
    EXPECT_EQ(fakeSink_->asks, asks);
    EXPECT_EQ(player_->OutputLatencyMs(), 80u);
    const std::string log = test::ReadFileText(dir_ / "logs/Orvantis.log");
    for (const char* line : {"Audio output latency 150 ms (the sound server's figure)",
                             "Audio output latency 190 ms (the sound server's figure)",
                             "Audio output latency 80 ms (the device's buffer)"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Audio output latency 152 ms"), std::string::npos) << "a move of 2 ms is not news";
    EXPECT_EQ(log.find("Audio output latency 2000 ms"), std::string::npos);
}

// A stream of our own knows its latency from the server's clock as it writes: that figure
// counts, with or without a monitor, and the server is not asked; when the device no longer
// has one, the server's answer counts again.
TEST_F(OutputWatchTest, OurOwnStreamsFigureNeedsNoQuestion) {
    device_->SetBufferLatencyMs(160);
    latencyUs_ = 170000;
    sink_ = SinkVerdict::Unknown;  // no monitor: the stream's own figure is still good
    device_->SetStreamLatencyUs(121000);
    for (int i = 0; i < 4; ++i) {
        clock_.Advance(1000);
        Look();
    }
    EXPECT_EQ(player_->OutputLatencyMs(), 121u);
    sink_ = SinkVerdict::Real;
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(1000);
        Look();
    }
    EXPECT_EQ(player_->OutputLatencyMs(), 121u);
    EXPECT_EQ(fakeSink_->asks, 0);
    device_->SetStreamLatencyUs(std::nullopt);
    for (int i = 0; i < 6; ++i) {
        clock_.Advance(1000);
        Look();
    }
    EXPECT_GT(fakeSink_->asks, 0);
    EXPECT_EQ(player_->OutputLatencyMs(), 170u);
}

// A gap the server heard (our stream ran dry) is told at once, and then at most once a minute
// with how many came since, however many there were; after the first hour, once an hour.
TEST_F(OutputWatchTest, TheOutputRunningDryIsToldOnceAMinuteThenOnceAnHour) {
    constexpr uint64_t kMinute = 60000, kHour = 3600000;
    struct Step {
        uint64_t advanceMs;
        int newUnderruns;
        const char* line;  // nullptr: no new line
    } steps[] = {
        {1000, 0, nullptr},
        {1000, 1, "Audio output underrun 1 time: the sound server found no audio from the player in time"},
        {1000, 2, nullptr},
        {kMinute / 2, 1, nullptr},
        {kMinute / 2, 0, "Audio output underrun 3 times since the last report"},
        {2 * kMinute, 0, nullptr},
        {1000, 1, "Audio output underrun 1 time since the last report"},
        // An hour after the first line, a machine that keeps underrunning is told once an hour.
        {kHour, 1, "Audio output underrun 1 time since the last report"},
        {2 * kMinute, 5, nullptr},
        {kHour - 2 * kMinute, 0, "Audio output underrun 5 times since the last report"},
    };
    size_t lines = 0;
    for (const Step& s : steps) {
        clock_.Advance(s.advanceMs);
        for (int i = 0; i < s.newUnderruns; ++i) device_->AddUnderrun();
        Look();
        const std::string log = test::ReadFileText(dir_ / "logs/Orvantis.log");
        size_t now = 0;
        for (size_t at = log.find("underrun"); at != std::string::npos; at = log.find("underrun", at + 1)) ++now;
        EXPECT_EQ(now, lines + (s.line ? 1 : 0)) << log;
        if (s.line) EXPECT_NE(log.find(s.line), std::string::npos) << log;
        lines = now;
    }
}

}  // namespace
}  // namespace orv
