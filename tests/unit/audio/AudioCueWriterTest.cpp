/*
 * Tests the writing side of cue marks. CheckCueMarks validates five millisecond marks against a
 * duration and returns an empty string or a reason. CueBlobForMarks encodes the marks,
 * WithCueFrame places the cue frame in a file's ID3v2 tag, and WriteAudioCue does all of it on a
 * real file. Every written blob is read back through CueFromFileBytes or LoadAudioCue, so the
 * writer is judged by what the reader gets.
 */
#include <gtest/gtest.h>

#include "audio/AudioCue.h"
#include "audio/AudioCueWriter.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

const std::string kOwner(kCueOwnerId);

// Wraps the blob in a version-4 tag ahead of filler and parses it with the given duration.
AudioCue CueOfTag(const std::string& blob, uint32_t durationMs) {
    return CueFromFileBytes(Id3Tag(4, Id3PrivFrame(kOwner, blob, 4)) + "audio", durationMs);
}

TEST(AudioCueWriter, MarksComeBackExactlyAsWritten) {
    // Marks run fade-in, start, start-next, fade-out, end. Each set passes against 30000 ms,
    // including one with marks at the duration and one whose end is only 8 ms in.
    const CueMarks cases[] = {
        {250, 1000, 25000, 24000, 28000},
        {1, 333, 12345, 12344, 29999},
        {0, 0, 30000, 30000, 30000},
        {7, 7, 7, 7, 8},
    };
    for (const CueMarks& m : cases) {
        ASSERT_EQ(CheckCueMarks(m, 30000), "");
        const AudioCue cue = CueOfTag(CueBlobForMarks(m, 30000), 30000);
        EXPECT_EQ(cue.fadeInMs, m.fadeInMs);
        EXPECT_EQ(cue.startThisMs, m.startThisMs);
        EXPECT_EQ(cue.startNextMs, m.startNextMs);
        EXPECT_EQ(cue.fadeOutMs, m.fadeOutMs);
        EXPECT_EQ(cue.endMs, m.endMs);
        EXPECT_TRUE(cue.hasEnd && cue.hasStartNext);
    }
}

TEST(AudioCueWriter, UnsetMarksLeaveLoadAudioCueDefaults) {
    // Only startThisMs is set; every other mark keeps its default.
    CueMarks m;
    m.startThisMs = 500;
    const AudioCue cue = CueOfTag(CueBlobForMarks(m, 30000), 30000);
    EXPECT_EQ(cue.startThisMs, 500u);
    EXPECT_EQ(cue.fadeInMs, 0u);
    EXPECT_EQ(cue.fadeOutMs, 0u);
    // The unset end and start-next come back as the 30000 ms duration.
    EXPECT_EQ(cue.endMs, 30000u);
    EXPECT_EQ(cue.startNextMs, 30000u);
}

TEST(AudioCueWriter, ChecksMarksAgainstTheDuration) {
    const auto check = [](uint32_t fadeIn, uint32_t start, uint32_t next, uint32_t fadeOut, uint32_t end) {
        return CheckCueMarks({fadeIn, start, next, fadeOut, end}, 10000);
    };
    EXPECT_EQ(check(0, 0, 0, 0, 0), "");
    EXPECT_EQ(check(100, 200, 5000, 4000, 9000), "");
    // A zero duration is rejected before any mark is checked.
    EXPECT_EQ(CheckCueMarks({}, 0), "the audio has no measurable duration");
    EXPECT_EQ(check(0, 0, 0, 0, 10001), "the end point (10001 ms) lies beyond the duration (10000 ms)");
    EXPECT_EQ(check(0, 9000, 0, 0, 9000), "the content start (9000 ms) must lie before the end point (9000 ms)");
    // An end of 0 stands for the duration, so a start at 10000 ms fails against a 10000 ms end.
    EXPECT_EQ(check(0, 10000, 0, 0, 0), "the content start (10000 ms) must lie before the end point (10000 ms)");
    EXPECT_EQ(check(300, 200, 0, 0, 0), "the fade-in (300 ms) must begin at or before the content start (200 ms)");
    // Start-next must fall between the start and the end, which is the 10000 ms that the zero end
    // stands for.
    EXPECT_EQ(check(0, 200, 100, 0, 0),
              "the start-next point (100 ms) must lie between the content start (200 ms) and the end point (10000 ms)");
    EXPECT_EQ(check(0, 200, 0, 9500, 9000),
              "the fade-out (9500 ms) must lie between the content start (200 ms) and the end point (9000 ms)");
}

TEST(AudioCueWriter, PutsTheCueFrameFirstAndKeepsTheRestOfTheFile) {
    const std::string blob = CueBlob({{"StartThis", 44100}});
    // No tag: a new version 4 tag in front of the bytes.
    const auto plain = WithCueFrame("audio bytes", blob);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->substr(0, 4), "ID3\x04");
    EXPECT_EQ(plain->substr(plain->size() - 11), "audio bytes");
    EXPECT_EQ(CueFromFileBytes(*plain, 0).startThisMs, 1000u);

    // A version 3 tag: its other frames stay, an earlier cue frame goes.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string title = Id3Frame("TIT2", std::string("\0Song", 5), version);
        const std::string old = Id3PrivFrame(kOwner, CueBlob({{"StartThis", 88200}}), version);
        const std::string other = Id3PrivFrame("SomebodyElse", "x", version);
        // The new cue frame goes first, the old cue frame is dropped, and the title and the other
        // owner's frame keep their order.
        const auto tagged = WithCueFrame(Id3Tag(version, title + old + other, 32) + "audio", blob);
        ASSERT_TRUE(tagged);
        EXPECT_EQ(*tagged, Id3Tag(version, Id3PrivFrame(kOwner, blob, version) + title + other) + "audio");
        EXPECT_EQ(CueFromFileBytes(*tagged, 0).startThisMs, 1000u);
    }

    // Tags it does not rewrite.
    std::string flagged = Id3Tag(4, Id3Frame("TIT2", "abc", 4)) + "audio";
    flagged[5] = char(0x40);  // extended header
    EXPECT_FALSE(WithCueFrame(flagged, blob));
    std::string v2 = Id3Tag(4, "") + "audio";
    // Byte 3 is the major version, and version 2 is refused.
    v2[3] = 2;
    EXPECT_FALSE(WithCueFrame(v2, blob));
    std::string damaged = Id3Tag(3, Id3Frame("TIT2", "abc", 3)) + "audio";
    // The tag header is 10 bytes and the frame size is the frame's bytes 4 to 7, so index 17 is
    // its low byte; 0x7F makes that frame run past the tag.
    damaged[10 + 7] = char(0x7F);  // frame size beyond the tag
    EXPECT_FALSE(WithCueFrame(damaged, blob));
    // A frame id holding a control byte is refused too.
    EXPECT_FALSE(WithCueFrame(Id3Tag(3, std::string("ti\x01t\0\0\0\0\0\0", 10)) + "audio", blob));
}

TEST(AudioCueWriter, WritesARealFileThatLoadAudioCueReads) {
    TempDir dir;
    const std::string path = dir / "song.mp3";
    // FFmpeg's own tag (title, encoder) is kept.
    ASSERT_TRUE(test::MakeToneFile(path, 440, 3.0, 48000, 0.5, "-c:a libmp3lame -b:a 128k -metadata title=Tone"));
    // The 3 s tone measures 3000 ms before any cue is written.
    const uint32_t before = *MeasureAudioDurationMs(path);
    EXPECT_EQ(before, 3000u);

    std::string reason;
    ASSERT_TRUE(WriteAudioCue(path, {100, 250, 2000, 1800, 2800}, reason)) << reason;
    const AudioCue cue = LoadAudioCue(path);
    // The AudioCue fields run duration, start, start-next, end, fade-in, fade-out, then the three
    // flags; the title from ffmpeg's tag is still in the file.
    EXPECT_EQ(cue, (AudioCue{3000, 250, 2000, 2800, 100, 1800, true, true, true}));
    EXPECT_NE(ReadFileText(path).find("Tone"), std::string::npos);
    // Written again: still one cue frame, the new one.
    ASSERT_TRUE(WriteAudioCue(path, {0, 500, 0, 0, 0}, reason)) << reason;
    EXPECT_EQ(LoadAudioCue(path), (AudioCue{3000, 500, 3000, 3000, 0, 0, true, true, true}));
    // Rewriting the tag leaves the decoded length as it was.
    EXPECT_EQ(*MeasureAudioDurationMs(path), before);

    const std::string unchanged = ReadFileText(path);
    // A failed check writes nothing: the file stays byte for byte as before, and the reason starts
    // with the path.
    EXPECT_FALSE(WriteAudioCue(path, {0, 0, 0, 0, 4000}, reason));
    EXPECT_EQ(reason, path + ": the end point (4000 ms) lies beyond the duration (3000 ms)");
    EXPECT_EQ(ReadFileText(path), unchanged);

    WriteFile(dir / "text.mp3", "not audio");
    // A file that does not decode fails before any mark is checked, with the path in the reason.
    EXPECT_FALSE(WriteAudioCue(dir / "text.mp3", {}, reason));
    EXPECT_EQ(reason, dir / "text.mp3" + " does not open as audio");
    // A missing file fails when it is read.
    EXPECT_FALSE(WriteAudioCue(dir / "missing.mp3", {}, reason));
    EXPECT_NE(reason.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace orv
