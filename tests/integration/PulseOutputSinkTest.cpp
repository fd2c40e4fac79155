// The sink monitor against a PulseAudio server of the test's own, with a real stream of this
// process playing through SDL's PulseAudio driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "helpers/AudioFixtures.h"
#include "helpers/PulseServer.h"
#include "helpers/Required.h"
#include "platform/AudioDevice.h"
#include "platform/OutputSink.h"

namespace orv::platform {
void PrintTo(const SinkReading& r, std::ostream* os) {
    *os << SinkVerdictName(r.verdict) << " \"" << r.sinkName << "\"" << (r.ownStream ? " (our stream)" : " (default)");
}
}  // namespace orv::platform

namespace orv {
namespace {

using platform::SinkReading;
using platform::SinkVerdict;

constexpr double kToneHz = 440;
constexpr double kToneLevel = 0.25;

class ToneSource final : public platform::AudioSource {
public:
    void RenderAudio(float* output, uint32_t frames) override {
        for (uint32_t i = 0; i < frames; ++i) {
            output[2 * i] = output[2 * i + 1] = float(kToneLevel * std::sin(phase_));
            phase_ = std::fmod(phase_ + 2 * M_PI * kToneHz / platform::AudioDevice::kSampleRate, 2 * M_PI);
        }
    }

private:
    double phase_ = 0;
};

class PulseOutputSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PulseServer::Available()) ORV_SKIP_OR_FAIL("pulseaudio, pactl, parec or setpriv is not installed");
        ASSERT_TRUE(server_.Start()) << server_.Log();
        env_.emplace(server_.Environment());
    }

    // Opens this process's own stream, playing a tone.
    void Play() {
        device_ = platform::CreateSystemAudioDevice();
        ASSERT_EQ(device_->Open(&tone_), 0) << server_.Log();
        ASSERT_EQ(device_->Start(), 0);
    }

    // Polls as the caller does, only more often, until `done` or for 8 s: less than the 10 s
    // refresh, so only the server's events can make it in time.
    static SinkReading PollUntil(platform::OutputSinkMonitor& monitor,
                                 const std::function<bool(const SinkReading&)>& done) {
        SinkReading r;
        for (int i = 0; i < 40; ++i) {
            r = monitor.Poll(false);
            if (done(r)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return r;
    }
    static SinkReading PollUntil(platform::OutputSinkMonitor& monitor, const SinkReading& wanted) {
        return PollUntil(monitor, [&](const SinkReading& r) { return r == wanted; });
    }

    std::optional<uint32_t> OurStream() const { return server_.StreamOf(::getpid()); }

    test::PulseServer server_;
    std::optional<test::ScopedEnvironment> env_;
    ToneSource tone_;
    std::unique_ptr<platform::AudioDevice> device_;
};

const SinkReading kShopDefault{SinkVerdict::Real, "shop", false};
const SinkReading kShopOurs{SinkVerdict::Real, "shop", true};

TEST_F(PulseOutputSinkTest, FollowsOurStreamToTheDummySinkAndBack) {
    auto monitor = platform::CreateOutputSinkMonitor();
    // No stream of ours yet: the sink a new one would get.
    EXPECT_EQ(PollUntil(*monitor, kShopDefault), kShopDefault);
    Play();
    EXPECT_EQ(PollUntil(*monitor, kShopOurs), kShopOurs);

    // And the server really plays it there: the tone comes out of the sink.
    ASSERT_TRUE(server_.StartRecording());
    std::vector<float> heard;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        heard = server_.Recorded();
        const auto spans = test::SoundSpans(heard);
        if (!spans.empty() && spans.back().to - spans.back().from >= 1.0) break;
    }
    server_.StopRecording();
    const auto spans = test::SoundSpans(heard);
    ASSERT_FALSE(spans.empty()) << "nothing above -50 dBFS in " << heard.size() / 2 << " recorded frames";
    const auto& last = spans.back();
    ASSERT_GE(last.to - last.from, 1.0);
    const auto middle = test::LeftChannel(heard, size_t((last.from + 0.2) * 48000), 24000);
    EXPECT_NEAR(test::ToneAmplitude(middle, kToneHz), kToneLevel, 0.03);

    // Our stream moves to module-always-sink's dummy while there is no other sink, and back.
    ASSERT_TRUE(server_.UnloadSink());
    EXPECT_EQ(PollUntil(*monitor, [](const SinkReading& r) { return r.verdict == SinkVerdict::Dummy; }),
              (SinkReading{SinkVerdict::Dummy, "auto_null", true}));
    ASSERT_TRUE(server_.LoadSink());
    EXPECT_EQ(PollUntil(*monitor, kShopOurs), kShopOurs);
}

TEST_F(PulseOutputSinkTest, MutedSinkOrStreamOrVolumeZero) {
    Play();
    const auto stream = OurStream();
    ASSERT_TRUE(stream);
    const std::string input = std::to_string(*stream);
    struct Case {
        const char* what;
        std::vector<std::string> apply;
        std::vector<std::string> undo;
    };
    const Case cases[] = {
        {"sink muted", {"set-sink-mute", "shop", "1"}, {"set-sink-mute", "shop", "0"}},
        {"sink at volume 0", {"set-sink-volume", "shop", "0%"}, {"set-sink-volume", "shop", "100%"}},
        {"our stream muted", {"set-sink-input-mute", input, "1"}, {"set-sink-input-mute", input, "0"}},
        {"our stream at volume 0", {"set-sink-input-volume", input, "0%"}, {"set-sink-input-volume", input, "100%"}},
    };
    auto monitor = platform::CreateOutputSinkMonitor();
    ASSERT_EQ(PollUntil(*monitor, kShopOurs), kShopOurs);
    const SinkReading muted{SinkVerdict::Muted, "shop", true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server_.Pactl(c.apply));
        EXPECT_EQ(PollUntil(*monitor, muted), muted);
        ASSERT_TRUE(server_.Pactl(c.undo));
        // Asked at once, without waiting for the event.
        EXPECT_EQ(monitor->Poll(true), kShopOurs);
    }
}

TEST_F(PulseOutputSinkTest, UnknownWhileTheServerIsGone) {
    Play();
    auto monitor = platform::CreateOutputSinkMonitor();
    ASSERT_EQ(PollUntil(*monitor, kShopOurs), kShopOurs);

    server_.Kill();
    EXPECT_EQ(PollUntil(*monitor, SinkReading{}), SinkReading{});
    EXPECT_EQ(monitor->Poll(true), SinkReading{});

    // A new server knows nothing of our old stream: the default sink until the device reopens.
    ASSERT_TRUE(server_.Start()) << server_.Log();
    EXPECT_EQ(PollUntil(*monitor, kShopDefault), kShopDefault);
    device_->Close();
    Play();
    EXPECT_EQ(PollUntil(*monitor, kShopOurs), kShopOurs);
}

}  // namespace
}  // namespace orv
