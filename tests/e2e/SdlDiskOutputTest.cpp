// Plays a file through the real SDL2 output with SDL's disk driver and checks what came out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/TwoDeckPlayer.h"
#include "helpers/AudioFixtures.h"
#include "helpers/Required.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

TEST(SdlDiskOutput, PlaysFileFromTheAskedPosition) {
    test::TempDir dir;
    const std::string capture = dir / "capture.raw";
    const std::string path = dir / "steps.mp3";
    // 440 Hz for 2 s, then 880 Hz.
    ASSERT_TRUE(test::MakeExprFile(path, "0.5*sin(2*PI*if(lt(t,2),440,880)*t)", 4.0, 44100, "-c:a libmp3lame -b:a 192k"));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    {
        TwoDeckPlayer player;
        if (!player.DeviceReady()) {
            unsetenv("SDL_AUDIODRIVER");
            ORV_SKIP_OR_FAIL("SDL cannot open its disk audio driver here");
        }
        AudioCue cue;
        cue.durationMs = 4000;
        cue.hasDuration = true;
        ASSERT_TRUE(player.PlayOnFreeDeck(path, cue, 1500));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    const std::string raw = test::ReadFileText(capture);
    std::vector<float> stereo(raw.size() / sizeof(float));
    std::memcpy(stereo.data(), raw.data(), stereo.size() * sizeof(float));
    const std::vector<float> left = test::LeftChannel(stereo);
    // Real time: about 1.5 s, give or take the first buffer and a period or two.
    EXPECT_GT(left.size(), 48000u);
    EXPECT_LT(left.size(), 48000u * 5 / 2);

    // Silence until the play call, then the file from 1.5 s: 0.5 s of 440 Hz, then 880 Hz.
    size_t onset = 0;
    while (onset < left.size() && std::fabs(left[onset]) < 0.05f) ++onset;
    ASSERT_LT(onset + 36000, left.size()) << "too little audio after the start";
    const auto part = [&](size_t from, size_t n) {
        return std::vector<float>(left.begin() + long(onset + from), left.begin() + long(onset + from + n));
    };
    EXPECT_NEAR(test::ToneAmplitude(part(480, 19200), 440), 0.5, 0.05);
    EXPECT_LT(test::ToneAmplitude(part(480, 19200), 880), 0.03);
    EXPECT_NEAR(test::ToneAmplitude(part(26400, 9600), 880), 0.5, 0.05);
    EXPECT_NEAR(test::Rms(part(26400, 9600)), 0.5 / std::sqrt(2.0), 0.03);
    double best = 0;
    size_t change = 0;
    for (size_t f = 22000; f < 26000; f += 48) {
        const double score = test::ToneAmplitude(part(f, 480), 880) - test::ToneAmplitude(part(f - 480, 480), 880);
        if (score > best) best = score, change = f;
    }
    EXPECT_NEAR(double(change), 24000.0, 240.0);
}

}  // namespace
}  // namespace orv
