/*
 * Tests for OutputMeter that synthesise a 1 kHz stereo sine, feed it in device-sized periods and
 * check the meter's Reading. The Reading covers peak and RMS in dBFS, the count of complete
 * blocks, the last audible frame and the run of silent frames. The cases show which levels count
 * as silence, that excused feeds neither add to nor reset a silent spell, and that an audible
 * block ends the spell.
 */
#include "audio/OutputMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orv {
namespace {

constexpr uint32_t kBlock = OutputMeter::kBlockFrames;

std::vector<float> Sine(uint32_t frames, float amplitude) {
    std::vector<float> out(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        // Both channels get the same sample. At 48 kHz, i / 48000 is seconds, so the phase runs
        // 1000 cycles a second.
        out[2 * i] = out[2 * i + 1] = amplitude * float(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    }
    return out;
}

// Fed in device periods, as the mixer feeds it.
void FeedPeriods(OutputMeter& meter, const std::vector<float>& stereo, bool excused = false) {
    const uint32_t frames = uint32_t(stereo.size() / 2);
    // Periods are 3840 frames, 80 ms at 48 kHz, and the last one may be shorter. The value done /
    // 48 is the period's start in milliseconds at 48 kHz.
    for (uint32_t done = 0; done < frames; done += 3840) {
        meter.Feed(stereo.data() + size_t(done) * 2, std::min<uint32_t>(3840, frames - done), excused, done / 48);
    }
}

TEST(OutputMeterTest, PeakAndRmsOfAToneInDbfs) {
    OutputMeter meter;
    FeedPeriods(meter, Sine(kBlock, 0.5f));
    const OutputMeter::Reading r = meter.Read();
    EXPECT_EQ(r.blocks, 1u);
    // A peak of 0.5 gives 20·log10(0.5) ≈ -6.02. The sine's RMS of 0.5/√2 gives ≈ -9.03.
    EXPECT_NEAR(r.peakDbfs, -6.02, 0.05);
    EXPECT_NEAR(r.rmsDbfs, -9.03, 0.05);
    EXPECT_EQ(r.lastAudibleFrame, kBlock);
    EXPECT_EQ(r.silentFrames, 0u);
}

TEST(OutputMeterTest, WhatCountsAsSilence) {
    struct Case {
        const char* name;
        float amplitude;  // of a 1 kHz sine
        bool excused;
        bool audible;
        uint64_t silentFrames;  // after one second
    };
    // A sine's RMS lies 3 dB under its peak: 0.0045 is about -50 dBFS RMS.
    const Case cases[] = {
        {"full tone", 0.5f, false, true, 0},
        {"tone at -40 dBFS", 0.0141f, false, true, 0},
        {"-60 dBFS", 0.0014f, false, false, 2 * kBlock},
        {"digital silence", 0.0f, false, false, 2 * kBlock},
        {"silence during a fade", 0.0f, true, false, 0},
        {"tone during a fade", 0.5f, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputMeter meter;
        FeedPeriods(meter, Sine(48000, c.amplitude), c.excused);  // 2.5 blocks: two complete
        const OutputMeter::Reading r = meter.Read();
        EXPECT_EQ(r.frames, 48000u);
        EXPECT_EQ(r.blocks, 2u);
        EXPECT_EQ(r.lastAudibleFrame != 0, c.audible);
        EXPECT_EQ(r.silentFrames, c.silentFrames);
    }
}

TEST(OutputMeterTest, ASilentSpellEndsWithAnAudibleBlockAndExcusedBlocksOnlyPauseIt) {
    OutputMeter meter;
    FeedPeriods(meter, Sine(2 * kBlock, 0.0f));
    FeedPeriods(meter, Sine(3 * kBlock, 0.0f), true);
    // Two silent blocks count. The three excused blocks pause the count without resetting it, so
    // one more silent block makes three.
    EXPECT_EQ(meter.Read().silentFrames, 2 * kBlock);
    FeedPeriods(meter, Sine(kBlock, 0.0f));
    EXPECT_EQ(meter.Read().silentFrames, 3 * kBlock);
    FeedPeriods(meter, Sine(kBlock, 0.3f));
    const OutputMeter::Reading r = meter.Read();
    EXPECT_EQ(r.silentFrames, 0u);
    // The audible block is the seventh overall, so excused blocks still advance the frame
    // position.
    EXPECT_EQ(r.lastAudibleFrame, 7 * kBlock);
}

}  // namespace
}  // namespace orv
