#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/BufferedDecoder.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

using test::TempDir;

// Every sample differs from its neighbours, so a frame lost, repeated or taken from a stale
// part of the ring shows.
std::vector<float> Ramp(size_t frames) {
    std::vector<float> s(frames * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = float(i % 100003) / 100003.0f - 0.5f;
    return s;
}

std::unique_ptr<AudioDecoder> OpenDecoder(const std::string& path) {
    auto d = std::make_unique<AudioDecoder>();
    if (d->Open(path) != 0) return nullptr;
    return d;
}

// Reads the ring empty in the given steps, over several turns of the ring: the decode thread
// must wake for every turn and deliver exactly the file. `waitEachRead` is how a hand-driven
// device reads (WaitFilled before each pull, with less than half the ring free, so the decode
// thread has to be woken by WaitFilled itself); otherwise WaitFilled only when the ring ran dry.
struct ReadCase {
    const char* name;
    uint32_t step;
    bool waitEachRead;
};

TEST(BufferedDecoder, DeliversTheWholeFileAcrossRingTurns) {
    TempDir dir;
    const size_t frames = size_t(BufferedDecoder::kRingFrames) * 7 / 2 + 777;
    const std::string path = dir / "ramp.wav";
    ASSERT_TRUE(test::WriteFloatWav(path, 48000, 2, Ramp(frames)));
    // What the decoder itself makes of it, read straight.
    std::vector<float> expected;
    {
        auto straight = OpenDecoder(path);
        ASSERT_NE(straight, nullptr);
        std::vector<float> buf(4096 * 2);
        uint64_t n = 0;
        while (straight->Read(buf.data(), 4096, n) == 0 && n > 0)
            expected.insert(expected.end(), buf.begin(), buf.begin() + long(n) * 2);
    }
    ASSERT_EQ(expected.size(), frames * 2);

    for (const ReadCase& c : {ReadCase{"device periods", 3840, false}, ReadCase{"mixer chunks", 1024, false},
                              ReadCase{"hand-driven device", 3840, true},
                              ReadCase{"larger than the ring", BufferedDecoder::kRingFrames + 5, false}}) {
        SCOPED_TRACE(c.name);
        auto decoder = OpenDecoder(path);
        ASSERT_NE(decoder, nullptr);
        BufferedDecoder buffered(std::move(decoder));
        std::vector<float> got, buf(size_t(c.step) * 2);
        int result = 0;
        for (int pulls = 1; pulls < 100000; ++pulls) {
            if (c.waitEachRead) buffered.WaitFilled();
            if (c.waitEachRead && pulls % 8 == 0) {
                // Filled up: all that is left of the file, or the ring but for less than a chunk.
                const size_t left = frames - got.size() / 2;
                const size_t full = BufferedDecoder::kRingFrames - BufferedDecoder::kChunkFrames + 1;
                std::vector<float> probe(size_t(BufferedDecoder::kRingFrames) * 2);
                uint32_t n = 0;
                ASSERT_EQ(buffered.Read(probe.data(), BufferedDecoder::kRingFrames, n), 0);
                ASSERT_GE(n, std::min(left, full));
                got.insert(got.end(), probe.begin(), probe.begin() + long(n) * 2);
            }
            uint32_t n = 0;
            result = buffered.Read(buf.data(), c.step, n);
            if (result == BufferedDecoder::kNotReady) {
                buffered.WaitFilled();
                continue;
            }
            if (result != 0 || n == 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + long(n) * 2);
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(buffered.Cursor(), frames);
    }
}

}  // namespace
}  // namespace orv
