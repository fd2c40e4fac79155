#include "audio/AudioDecoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <vector>

#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"

extern "C" {
#include <libavutil/error.h>
}

namespace orv {
namespace {

using test::TempDir;

std::vector<float> DecodeAll(AudioDecoder& d, int& result) {
    std::vector<float> out;
    std::vector<float> buf(1000 * 2);
    for (;;) {
        uint64_t got = 0;
        result = d.Read(buf.data(), 1000, got);
        if (result < 0 || got == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + long(got * 2));
    }
    return out;
}

// Opens `path`, reads its promised length and decodes it whole; the decode must end cleanly
// after exactly that many frames.
struct WholeDecode {
    uint64_t length = 0;
    std::vector<float> pcm;
};

void DecodeWhole(const std::string& path, WholeDecode& out) {
    AudioDecoder d;
    ASSERT_EQ(d.Open(path), 0);
    ASSERT_EQ(d.LengthInFrames(out.length), 0);
    int result = 0;
    out.pcm = DecodeAll(d, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.pcm.size() / 2, out.length);
    EXPECT_EQ(d.Cursor(), out.length);
}

struct FormatCase {
    const char* file;
    int rate;
    const char* codecArgs;
    bool exactLength;  // the encoder records delay and padding
};

class DecoderFormats : public ::testing::TestWithParam<FormatCase> {};

// Every format decodes to 48 kHz stereo with the length it promises; where the file records
// its true length, that is the source's length.
TEST_P(DecoderFormats, DeliversPromisedLengthAndTone) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / c.file;
    ASSERT_TRUE(test::MakeToneFile(path, 440, 3.0, c.rate, 0.5, c.codecArgs));

    WholeDecode whole;
    ASSERT_NO_FATAL_FAILURE(DecodeWhole(path, whole));
    const std::vector<float>& pcm = whole.pcm;
    if (c.exactLength) {
        EXPECT_EQ(whole.length, 144000u);
    }
    const auto left = test::LeftChannel(pcm, 24000, 48000);
    std::vector<float> right;
    for (size_t i = 24000; i < 72000; ++i) right.push_back(pcm[2 * i + 1]);
    EXPECT_NEAR(test::ToneAmplitude(left, 440), 0.5, 0.03);
    EXPECT_NEAR(test::ToneAmplitude(right, 440), 0.5, 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    All, DecoderFormats,
    ::testing::Values(FormatCase{"cbr.mp3", 44100, "-c:a libmp3lame -b:a 128k", true},
                      FormatCase{"vbr.mp3", 44100, "-c:a libmp3lame -q:a 4", true},
                      FormatCase{"tagged.mp3", 44100, "-c:a libmp3lame -b:a 128k -metadata title=Tone -id3v2_version 3", true},
                      FormatCase{"noheader.mp3", 44100, "-c:a libmp3lame -q:a 4 -write_xing 0", false},
                      FormatCase{"s16.wav", 44100, "", true},
                      FormatCase{"native.wav", 48000, "", true},
                      FormatCase{"mono.flac", 22050, "", true},
                      FormatCase{"tone.ogg", 44100, "-c:a libvorbis", true},
                      FormatCase{"tone.wma", 44100, "-c:a wmav2", false}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n) {
            if (ch == '.') ch = '_';
        }
        return n;
    });

// Seeking lands on the asked frame: the samples after a seek are those a decode from the
// start gives at that frame.
TEST(AudioDecoder, SeekMatchesContinuousDecode) {
    TempDir dir;
    struct Case { const char* file; const char* args; };
    // Small MP3 frames (a low or variable bit rate on simple material) take their data from
    // further back than large ones.
    for (const Case& c : {Case{"a.mp3", "-c:a libmp3lame -b:a 128k"}, Case{"b.flac", ""}, Case{"c.ogg", "-c:a libvorbis"},
                          Case{"d.wav", ""}, Case{"e.wma", "-c:a wmav2"}, Case{"low.mp3", "-c:a libmp3lame -b:a 32k"},
                          Case{"vbr.mp3", "-c:a libmp3lame -q:a 9"}}) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        // A rising tone, so that a shifted position shows as a phase error.
        ASSERT_TRUE(test::MakeExprFile(path, "0.5*sin(2*PI*(300+100*t)*t)", 4.0, 44100, c.args));
        AudioDecoder whole;
        ASSERT_EQ(whole.Open(path), 0);
        int result = 0;
        const std::vector<float> ref = DecodeAll(whole, result);
        ASSERT_GT(ref.size() / 2, 150000u);
        for (uint64_t target : {0ull, 1ull, 48001ull, 100003ull}) {
            SCOPED_TRACE(target);
            AudioDecoder d;
            ASSERT_EQ(d.Open(path), 0);
            ASSERT_EQ(d.SeekToFrame(target), 0);
            EXPECT_EQ(d.Cursor(), target);
            std::vector<float> buf(4000 * 2);
            uint64_t got = 0;
            ASSERT_EQ(d.Read(buf.data(), 4000, got), 0);
            ASSERT_EQ(got, 4000u);
            EXPECT_EQ(d.Cursor(), target + 4000);
            double worst = 0;
            for (size_t i = 0; i < 8000; ++i) worst = std::max(worst, double(std::fabs(buf[i] - ref[target * 2 + i])));
            EXPECT_LT(worst, 1e-3);
        }
    }
}

// Delay and padding are trimmed at the right place: the output is, sample for sample, what
// the ffmpeg tool makes of the same file.
TEST(AudioDecoder, MatchesTheReferenceDecode) {
    TempDir dir;
    for (const std::string file : {"a.mp3", "b.ogg", "c.flac"}) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ASSERT_TRUE(test::MakeExprFile(path, "0.5*sin(2*PI*(300+100*t)*t)", 2.0, 44100,
                                       file == "a.mp3" ? "-c:a libmp3lame -metadata title=x" : ""));
        ASSERT_TRUE(test::RunFfmpeg("-i \"" + path + "\" -f f32le -ar 48000 -ac 1 \"" + (dir / "ref.raw") + "\""));
        const std::string raw = test::ReadFileText(dir / "ref.raw");
        std::vector<float> ref(raw.size() / sizeof(float));
        std::memcpy(ref.data(), raw.data(), ref.size() * sizeof(float));
        AudioDecoder d;
        ASSERT_EQ(d.Open(path), 0);
        int result = 0;
        const auto left = test::LeftChannel(DecodeAll(d, result));
        ASSERT_EQ(left.size(), ref.size());
        double worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, double(std::fabs(left[i] - ref[i])));
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(AudioDecoder, SeekIsSampleExactOnNativeRate) {
    TempDir dir;
    std::vector<float> ramp(96000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 1000) / 1000.0f;
    ASSERT_TRUE(test::WriteFloatWav(dir / "ramp.wav", 48000, 1, ramp));
    AudioDecoder d;
    ASSERT_EQ(d.Open(dir / "ramp.wav"), 0);
    ASSERT_EQ(d.SeekToFrame(54321), 0);
    float frame[2];
    uint64_t got = 0;
    ASSERT_EQ(d.Read(frame, 1, got), 0);
    ASSERT_EQ(got, 1u);
    EXPECT_FLOAT_EQ(frame[0], 0.321f);
    EXPECT_FLOAT_EQ(frame[1], 0.321f);
    // Past the end: nothing more to read.
    ASSERT_EQ(d.SeekToFrame(96000), 0);
    ASSERT_EQ(d.Read(frame, 1, got), 0);
    EXPECT_EQ(got, 0u);
}

// An MP3 whose frames switch from stereo to mono halfway keeps playing, the mono part on both sides.
TEST(AudioDecoder, FollowsChannelChangesMidStream) {
    TempDir dir;
    ASSERT_TRUE(test::MakeToneFile(dir / "mono.mp3", 440, 1.0, 44100, 0.5, "-ac 1 -c:a libmp3lame -write_xing 0 -id3v2_version 0"));
    ASSERT_TRUE(test::MakeToneFile(dir / "stereo.mp3", 440, 1.0, 44100, 0.5, "-ac 2 -c:a libmp3lame -write_xing 0 -id3v2_version 0"));
    const std::string path = dir / "mixed.mp3";
    test::WriteFile(path, test::ReadFileText(dir / "stereo.mp3") + test::ReadFileText(dir / "mono.mp3"));
    WholeDecode whole;
    ASSERT_NO_FATAL_FAILURE(DecodeWhole(path, whole));
    const std::vector<float>& pcm = whole.pcm;
    ASSERT_GT(whole.length, 2u * 48000);
    // The encoder spread the mono source over two channels at -3 dB.
    EXPECT_NEAR(test::ToneAmplitude(test::LeftChannel(pcm, 12000, 24000), 440), 0.5 * M_SQRT1_2, 0.03);
    const auto right = [&](size_t from) {
        std::vector<float> r;
        for (size_t i = from; i < from + 24000; ++i) r.push_back(pcm[2 * i + 1]);
        return r;
    };
    EXPECT_NEAR(test::ToneAmplitude(test::LeftChannel(pcm, 60000, 24000), 440), 0.5, 0.03);
    EXPECT_NEAR(test::ToneAmplitude(right(60000), 440), 0.5, 0.03);
}

// Damage in the middle of a file is skipped over: the rest still plays, to the promised length
// (what the damage cost is made up with silence at the end).
TEST(AudioDecoder, PlaysThroughDamage) {
    TempDir dir;
    for (const std::string file : {"a.mp3", "b.flac"}) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ASSERT_TRUE(test::MakeToneFile(path, 440, 3.0, 44100, 0.5, file == "a.mp3" ? "-c:a libmp3lame" : ""));
        std::string bytes = test::ReadFileText(path);
        uint32_t noise = 12345;
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 1500; ++i) {
            noise = noise * 1103515245u + 12345u;
            bytes[i] = char(noise >> 24);
        }
        test::WriteFile(path, bytes);
        WholeDecode whole;
        ASSERT_NO_FATAL_FAILURE(DecodeWhole(path, whole));
        EXPECT_NEAR(test::ToneAmplitude(test::LeftChannel(whole.pcm, whole.length * 3 / 4, 12000), 440), 0.5, 0.05);
    }
}

// A file cut off inside a frame ends with its last whole frame: the partial one is neither
// promised nor made up with silence. The ffmpeg tool decodes as much.
TEST(AudioDecoder, TruncatedFlacEndsWithItsLastWholeFrame) {
    TempDir dir;
    const std::string path = dir / "cut.flac";
    ASSERT_TRUE(test::MakeToneFile(path, 440, 4.5, 44100, 0.5));
    const std::string bytes = test::ReadFileText(path);
    test::WriteFile(path, bytes.substr(0, bytes.size() * 2 / 3));
    ASSERT_TRUE(test::RunFfmpeg("-i \"" + path + "\" -f f32le -ar 48000 -ac 1 \"" + (dir / "ref.raw") + "\""));
    const uint64_t refFrames = test::ReadFileText(dir / "ref.raw").size() / sizeof(float);
    ASSERT_GT(refFrames, 48000u);

    WholeDecode whole;
    ASSERT_NO_FATAL_FAILURE(DecodeWhole(path, whole));
    EXPECT_NEAR(double(whole.length), double(refFrames), 1.0);  // the tool's resampler rounds its end up
    EXPECT_GT(test::Rms(test::LeftChannel(whole.pcm, whole.length - 960)), 0.3);  // the tone to the end
}

TEST(AudioDecoder, OpenFailuresAreNegativeCodes) {
    TempDir dir;
    test::WriteFile(dir / "text.mp3", "this is not audio at all, not even close");
    for (const std::string& path : {dir / "missing.mp3", dir / "text.mp3", dir.path()}) {
        AudioDecoder d;
        EXPECT_LT(d.Open(path), 0) << path;
        EXPECT_FALSE(d.IsOpen());
    }
}

// A named pipe with an audio file's name must be refused at once, not wait for a writer; a
// link to a real file plays (music folders may hold links).
TEST(AudioDecoder, OpensRegularFilesOnlyThroughLinksToo) {
    TempDir dir;
    ASSERT_TRUE(test::MakeToneFile(dir / "tone.mp3", 440, 1.0));
    std::filesystem::create_symlink(dir / "tone.mp3", dir / "link.mp3");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0666), 0);
    AudioDecoder pipe;
    EXPECT_EQ(pipe.Open(dir / "pipe.mp3"), AVERROR(EINVAL));
    EXPECT_FALSE(pipe.IsOpen());

    WholeDecode whole;
    ASSERT_NO_FATAL_FAILURE(DecodeWhole(dir / "link.mp3", whole));
    EXPECT_NEAR(test::ToneAmplitude(test::LeftChannel(whole.pcm, whole.length / 2, 12000), 440), 0.5, 0.05);
}

}  // namespace
}  // namespace orv
