// Starts through the real output (the player's own stream on a server of the test's own) are
// heard near their tick at a card's output (the null sink's monitor, plus the sink's own latency,
// which a card adds), not a whole output latency late. The
// tolerance is generous: the figure itself is measured by bench_start_accuracy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "audio/TwoDeckPlayer.h"
#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/PulseServer.h"
#include "helpers/Required.h"
#include "helpers/TempDir.h"
#include "platform/Clock.h"
#include "platform/OutputSink.h"
#include "playout/OutputWatch.h"

namespace orv {
namespace {

constexpr uint32_t kRate = 48000;

TEST(StartTiming, StartsAreHeardNearTheirTickAtTheSinksMonitor) {
    if (!test::PulseServer::Available()) ORV_SKIP_OR_FAIL("pulseaudio, pactl, parec or setpriv is missing");
    test::TempDir dir;
    Logger::Init(dir / "logs");
    // A cosine: full level from its first frame.
    const std::string tone = dir / "tone.wav";
    std::vector<float> samples(kRate * 3 / 10);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::cos(2 * M_PI * 1000.0 * double(i) / kRate));
    ASSERT_TRUE(test::WriteFloatWav(tone, kRate, 1, samples));
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << pulse.Log();
    test::ScopedEnvironment env(pulse.Environment());
    ASSERT_TRUE(pulse.StartRecording());
    test::RecordingTimeline timeline(pulse.RecordingPath());

    auto& clock = platform::CurrentClock();
    std::vector<uint64_t> plan;
    double sinkMs = 0;  // a card plays what the null sink's monitor has this much later
    {
        TwoDeckPlayer player;
        ASSERT_TRUE(player.DeviceReady());
        OutputWatch watch(player, platform::CreateOutputSinkMonitor());
        auto runUntil = [&](uint64_t tick) {
            while (clock.TickMs() < tick) {
                (void)watch.Check(true);
                clock.SleepMs(std::min<uint64_t>(50, tick - clock.TickMs()));
            }
        };
        // Long enough for the server's figure to settle.
        runUntil(clock.TickMs() + 5000);
        AudioCue cue;
        cue.durationMs = 300;
        cue.hasDuration = true;
        for (int i = 0; i < 5; ++i) {
            runUntil(clock.TickMs() + 1013);
            const uint64_t due = clock.TickMs() + 300;  // armed ahead as the scheduler arms
            ASSERT_TRUE(player.PlayOnFreeDeck(tone, cue, 0, due));
            plan.push_back(due);
        }
        runUntil(clock.TickMs() + 1000);
        sinkMs = pulse.SinkLatencyMs();
    }
    timeline.Stop();
    pulse.StopRecording();
    const std::string log = test::ReadFileText(dir / "logs/Orvantis.log");
    Logger::Reset();

    const std::vector<float> recorded = pulse.Recorded();
    const auto zeroMs = timeline.FrameAtMs(0);
    ASSERT_TRUE(zeroMs) << "nothing was recorded";
    std::vector<double> errors;
    std::ostringstream heard;
    for (uint64_t due : plan) {
        const double dueFrame = (double(due) - *zeroMs) * kRate / 1000;
        const auto onset = test::OnsetFrame(recorded, size_t(std::max(0.0, dueFrame - kRate / 2)),
                                            size_t(std::max(0.0, dueFrame + kRate / 2)), 0.1f);
        if (!onset) {
            heard << "not heard; ";
            continue;
        }
        errors.push_back(*timeline.FrameAtMs(double(*onset)) + sinkMs - double(due));
        heard << errors.back() << " ms; ";
    }
    ASSERT_GE(errors.size(), 4u) << heard.str() << "\n" << log;
    std::sort(errors.begin(), errors.end());
    // Without the output latency taken off, starts came 60 ms late here.
    EXPECT_NEAR(errors[errors.size() / 2], 0.0, 35.0) << heard.str() << "\n" << log;
    EXPECT_NE(log.find("(the sound server's figure)"), std::string::npos) << log;
}

}  // namespace
}  // namespace orv
