/*
 * Tests how cue marks are read from a private ID3v2 frame. It covers the sync-safe and
 * sample-to-millisecond conversions, CueFromFileBytes on hand-built tag bytes, LoadAudioCue on
 * real and broken files, and AudioCueCache. Tag bytes come from the fixture builders Id3Tag,
 * Id3Frame, Id3PrivFrame and CueBlob, so each case states its input as frames, not raw bytes.
 * CueFromFileBytes takes a measured duration in milliseconds. The file tests check that
 * LoadAudioCue equals that parse of the whole file, while ReadCueTagBytes reads only the tag's
 * head from disk. The cache tests treat a file as changed only when its size or last-write time
 * differs.
 */
#include "audio/AudioCue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "audio/AudioCueCache.h"
#include "audio/AudioCueWriter.h"
#include "audio/AudioDecoder.h"
#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

using namespace test;

// The owner id that cue frames must carry; the conversion test pins its length at 12, and one tag
// case uses its first 11 characters as a near miss.
const std::string kOwner(kCueOwnerId);

TEST(AudioCue, SyncSafeAndSampleConversion) {
    const unsigned char a[4] = {0x00, 0x00, 0x02, 0x01};
    const unsigned char b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Each byte gives 7 bits, so 2 × 128 + 1 = 257, and four 0xFF bytes give 0x0FFFFFFF because
    // the top bit of every byte is dropped.
    EXPECT_EQ(SyncSafeToInt(a), 257u);
    EXPECT_EQ(SyncSafeToInt(b), 0x0FFFFFFFu);
    // Samples convert at 44100 per second and round to the nearest millisecond; negative and NaN
    // input give 0, and too large input saturates at the largest 32-bit value.
    EXPECT_EQ(CueSamplesToMs(44100), 1000u);
    EXPECT_EQ(CueSamplesToMs(22050), 500u);
    EXPECT_EQ(CueSamplesToMs(22), 0u);   // 0.4988 ms
    EXPECT_EQ(CueSamplesToMs(23), 1u);   // 0.5215 ms
    EXPECT_EQ(CueSamplesToMs(-5), 0u);
    EXPECT_EQ(CueSamplesToMs(1e30), 4294967295u);
    EXPECT_EQ(CueSamplesToMs(std::nan("")), 0u);
    EXPECT_EQ(kOwner.size(), 12u);
}

// Names match case-sensitively, and a name that is absent reads as 0.0.
TEST(AudioCue, FieldLookupIsExact) {
    CueValueTable t{{"FadeIn", 3.5}};
    EXPECT_TRUE(HasField(t, "FadeIn"));
    EXPECT_FALSE(HasField(t, "fadein"));
    EXPECT_EQ(Field(t, "FadeIn"), 3.5);
    EXPECT_EQ(Field(t, "FadeOut"), 0.0);
}

// A file's cue from its tag bytes, with a measured duration of 10 s unless a case says otherwise.
struct TagCase {
    const char* name;
    std::string file;
    AudioCue expected;
    uint32_t durationMs = 10000;
};

// Puts filler after the tag so the tag is never the whole file.
std::string Tagged(int version, const std::string& frames) { return Id3Tag(version, frames) + "audio bytes"; }

// CueBlob sample counts convert at 44100 per second, so 22050 is 500 ms, 44100 is 1000 ms and
// 88200 is 2000 ms.
std::vector<TagCase> TagCases() {
    const std::string all = CueBlob({{"RollIn", 44100}, {"StartThis", 22050}, {"FadeIn", 0}, {"RollOut", 44100},
                                     {"StartNext", 88200}, {"FadeOut", 44100}});
    const std::string startThis = CueBlob({{"StartThis", 44100}});
    std::vector<TagCase> cases;
    cases.push_back({"no tag", "just audio, no tag here", Cue(0, 10000, 0, 0, 0, true, false)});
    cases.push_back({"no tag, no duration", "just audio", Cue(0, 0, 0, 0, 0, false, false, 0), 0});
    // The expected numbers match 1000 + 500 = 1500 for roll-in plus start, 10000 − 1000 = 9000 for
    // the end after roll-out, and 9000 − 2000 = 7000 and 9000 − 1000 = 8000 counted back from that
    // end.
    cases.push_back(
        {"every value, v4", Tagged(4, Id3PrivFrame(kOwner, all, 4)), Cue(1500, 7000, 9000, 1000, 8000, true, true)});
    cases.push_back(
        {"every value, v3", Tagged(3, Id3PrivFrame(kOwner, all, 3)), Cue(1500, 7000, 9000, 1000, 8000, true, true)});
    // With no measured duration, the marks counted back from the end are absent, while those
    // counted from the start still come through.
    cases.push_back({"no duration: no end, next or fade-out", Tagged(4, Id3PrivFrame(kOwner, all, 4)),
                     Cue(1500, 0, 0, 1000, 0, false, false, 0), 0});
    // 00 00 02 01: 257 bytes in a version-4 tag, 513 in a version-3 tag.
    cases.push_back({"v4 sync-safe frame size",
                     Tagged(4, Id3Frame("TXXX", std::string(257, 'x'), 4) + Id3PrivFrame(kOwner, startThis, 4)),
                     Cue(1000, 10000, 10000, 0, 0, true, true)});
    // The same four size bytes read as 2 × 256 + 1 = 513 in version 3, and the filler frame must
    // be skipped by that size to reach the cue frame.
    cases.push_back({"v3 big-endian frame size",
                     Tagged(3, Id3Frame("TXXX", std::string(513, 'x'), 3) + Id3PrivFrame(kOwner, startThis, 3)),
                     Cue(1000, 10000, 10000, 0, 0, true, true)});
    // Only the first frame whose owner matches the full id and whose payload is not empty counts,
    // so the 88200-sample blob wins over the later 44100 one, giving 2000 ms.
    cases.push_back({"other owners and an empty payload are skipped",
                     Tagged(4, Id3PrivFrame("SomebodyElse", startThis, 4) +
                                   Id3PrivFrame(kOwner.substr(0, 11), startThis, 4) + Id3PrivFrame(kOwner, "", 4) +
                                   Id3PrivFrame(kOwner, CueBlob({{"StartThis", 88200}}), 4) +
                                   Id3PrivFrame(kOwner, startThis, 4)),
                     Cue(2000, 10000, 10000, 0, 0, true, true)});
    // A 20 s roll-out and an 11 s start-next against a 10 s file must not yield marks outside 0 to
    // 10000.
    cases.push_back({"roll-out longer than the file, start-next beyond the end",
                     Tagged(4, Id3PrivFrame(kOwner, CueBlob({{"RollOut", 44100 * 20}, {"StartNext", 44100 * 11}}), 4)),
                     Cue(0, 0, 10000, 0, 0, true, true)});
    // Negative counts are not converted; the fade-out and start-next both take the end point,
    // 10000 − 1000 = 9000.
    cases.push_back({"negative fade-out and start-next mean the end point",
                     Tagged(4, Id3PrivFrame(kOwner, CueBlob({{"RollOut", 44100}, {"FadeOut", -1}, {"StartNext", -7}}),
                                            4)),
                     Cue(0, 9000, 9000, 0, 9000, true, true)});
    // The expected 2000 ms and 500 ms are the float records' 88200 and 22050 samples, so none of
    // the other records here leaves a mark.
    cases.push_back({"records of other types, bad indexes, later duplicates",
                     Tagged(4, Id3PrivFrame(kOwner,
                                            CueBlob({"FadeIn", "StartThis"},
                                                    {CueIntValue(0, 44100), {1, 3, 44100}, CueIntValue(2, 44100),
                                                     CueFloatValue(0, 22050.0f), CueFloatValue(1, 88200.0f),
                                                     {1, 7, 1}}),
                                            4)),
                     Cue(2000, 10000, 10000, 500, 0, true, true)});
    // A name the reader does not know is skipped without stopping the records after it.
    cases.push_back({"unknown names are ignored",
                     Tagged(4, Id3PrivFrame(kOwner, CueBlob({{"Tempo", 120}, {"StartThis", 44100}}), 4)),
                     Cue(1000, 10000, 10000, 0, 0, true, true)});
    // A cue frame whose blob is broken holds no values: duration only, no start-next.
    for (const auto& [what, blob] : std::vector<std::pair<const char*, std::string>>{
             {"bad magic", "cs01" + startThis.substr(4)},
             {"short", startThis.substr(0, 11)},
             {"name past the end", startThis.substr(0, 12)},
             {"no cont", CueBlob({{"StartThis", 44100}}).replace(18, 4, "CONT")},
             {"count beyond names", std::string("cs02\x05\0\0\0\x02xycont", 15)}}) {
        (void)what;
        // Every broken variant expects the same all-zero cue, so no value from a damaged blob
        // leaks through.
        cases.push_back({"broken blob", Tagged(4, Id3PrivFrame(kOwner, std::string(blob.data(), blob.size()), 4)),
                         Cue(0, 0, 0, 0, 0, false, false)});
    }
    // The walk stops at zero fill, a zero size, or a frame running past the buffer.
    cases.push_back({"frame after zero fill is not reached",
                     Tagged(4, Id3Frame("TIT2", "abc", 4) + std::string(10, '\0') + Id3PrivFrame(kOwner, startThis, 4)),
                     Cue(0, 10000, 0, 0, 0, true, false)});
    // A frame whose size field is zero ends the walk, so the cue frame after it is never reached.
    cases.push_back({"zero-size frame stops the walk",
                     Tagged(4, std::string("TIT2\0\0\0\0\0\0", 10) + Id3PrivFrame(kOwner, startThis, 4)),
                     Cue(0, 10000, 0, 0, 0, true, false)});
    {
        std::string file = Tagged(4, Id3PrivFrame(kOwner, startThis, 4));
        // Cutting the file 10 bytes into the blob leaves the cue frame's size claiming bytes that
        // are not there, and that frame is skipped.
        file.resize(file.find("cs02") + 10);  // the frame claims more than the file holds
        cases.push_back({"frame larger than the file", file, Cue(0, 10000, 0, 0, 0, true, false)});
    }
    return cases;
}

TEST(AudioCue, CueFromTagBytes) {
    for (const TagCase& c : TagCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CueFromFileBytes(c.file, c.durationMs), c.expected);
    }
}

TEST(AudioCue, FrameSizeFieldsEncodeAsExpected) {
    // Version 4 writes 257 as a sync-safe size and version 3 writes 513 big-endian, both as the
    // bytes 00 00 02 01; the tag cases above rely on this.
    EXPECT_EQ(Id3Frame("TXXX", std::string(257, 'x'), 4).substr(4, 4), std::string("\0\0\x02\x01", 4));
    EXPECT_EQ(Id3Frame("TXXX", std::string(513, 'x'), 3).substr(4, 4), std::string("\0\0\x02\x01", 4));
}

// Real files: the tag is read from a decodable MP3, and the duration is the decoded length.
TEST(AudioCue, LoadsTaggedMp3) {
    TempDir dir;
    const std::string plain = dir / "plain.mp3";
    // The ffmpeg option -id3v2_version 0 leaves the tone without an ID3v2 tag, so the test can
    // prepend its own.
    ASSERT_TRUE(MakeToneFile(plain, 440, 3.0, 44100, 0.5, "-c:a libmp3lame -b:a 128k -id3v2_version 0"));
    const std::string audio = ReadFileText(plain);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string path = dir / ("cue" + std::to_string(version) + ".mp3");
        const std::string blob = CueBlob({{"StartThis", 22050}, {"FadeOut", 44100}});
        WriteFile(path, Id3Tag(version, Id3Frame("TIT2", std::string("\0Tone", 5), version) +
                                            Id3PrivFrame(kOwner, blob, version)) +
                            audio);
        // With 3000 ms decoded, 22050 samples give a 500 ms start, and the 44100-sample fade-out
        // gives 3000 − 1000 = 2000 ms.
        EXPECT_EQ(LoadAudioCue(path), Cue(500, 3000, 3000, 0, 2000, true, true, 3000));
    }
    EXPECT_EQ(LoadAudioCue(plain), Cue(0, 3000, 0, 0, 0, true, false, 3000));
}

TEST(AudioCue, UndecodableFileIsLoggedAndStillScanned) {
    TempDir dir;
    Logger::Init(dir / "logs");
    const std::string path = dir / "broken.mp3";
    WriteFile(path, Id3Tag(4, Id3PrivFrame(kOwner, CueBlob({{"StartThis", 44100}}), 4)));
    // The file is a tag with no audio, so the measured duration is 0, yet the 1000 ms StartThis is
    // still taken from the tag.
    EXPECT_EQ(LoadAudioCue(path), Cue(1000, 0, 0, 0, 0, false, false, 0));
    // A missing file gives a default AudioCue; both failures must appear in the log.
    EXPECT_EQ(LoadAudioCue(dir / "missing.mp3"), AudioCue{});
    const std::string log = ReadFileText(dir / "logs/Orvantis.log");
    Logger::Reset();
    // The log is read before Reset; each failure is an ERROR line that names the path and ends in
    // CR LF.
    EXPECT_NE(log.find("[ERROR] miniaudio duration open failed: " + path + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("miniaudio duration open failed: " + (dir / "missing.mp3")), std::string::npos);
}

TEST(AudioCue, ScansFilesUpTo64MiB) {
    TempDir dir;
    const std::string tag = Id3Tag(4, Id3PrivFrame(kOwner, CueBlob({{"StartThis", 44100}}), 4));
    // A file exactly at the limit is scanned; one byte more and its tag is ignored, so startThisMs
    // falls back to 0.
    for (uint64_t size : {kMaxCueScanBytes, kMaxCueScanBytes + 1}) {
        const std::string path = dir / "big.bin";
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(tag.data(), std::streamsize(tag.size()));
            // Seeking past the tag and writing one byte gives the file its full size without
            // writing the bytes in between.
            f.seekp(std::streamoff(size - 1));
            f.put('\0');
        }
        ASSERT_EQ(platform::Stat(path)->size, size);
        EXPECT_EQ(LoadAudioCue(path).startThisMs, size == kMaxCueScanBytes ? 1000u : 0u) << size;
    }
}

// Only the tag's bytes are read, with the result the whole file gives, whatever the tag's shape.
TEST(AudioCue, ReadsTheTagAsTheWholeFileWouldGiveIt) {
    TempDir dir;
    const std::string priv = Id3PrivFrame(kOwner, CueBlob({{"StartThis", 44100}}), 4);
    const std::string title = Id3Frame("TIT2", std::string("\0Tone", 5), 4);
    const std::string audio(300000, '\x55');
    // The header sizes the tag to end 5 bytes into the cue frame's data: the frame still counts.
    std::string runsPast = Id3Tag(4, title + priv, 0) + audio;
    // Bytes 6 to 9 of the tag header hold the tag size, here the title frame plus the 10-byte cue
    // frame header and 5 data bytes.
    runsPast.replace(6, 4, SyncSafeBytes(uint32_t(title.size() + 15)));
    std::string pastTheEnd = Id3Tag(4, priv, 0);
    // Dropping the last byte leaves the cue frame claiming one byte more than the file holds.
    pastTheEnd.resize(pastTheEnd.size() - 1);
    struct Case {
        const char* name;
        std::string file;
        bool found;
    };
    const Case cases[] = {
        {"small tag", Id3Tag(4, priv) + audio, true},
        {"tag larger than a first read", Id3Tag(3, Id3Frame("TXXX", std::string(200000, 'x'), 3) +
                                                     Id3PrivFrame(kOwner, CueBlob({{"StartThis", 44100}}), 3)) + audio,
         true},
        {"cue frame running past the tag", runsPast, true},
        {"cue frame running past the file", pastTheEnd, false},
        {"header alone", std::string("ID3\x04\0\0\0\0\0\x7f", 10), false},
        {"shorter than a header", "ID3\x04", false},
        {"no tag", audio, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "file.bin";
        WriteFile(path, c.file);
        std::string_view whole;
        ASSERT_EQ(FindCueBlob(c.file, whole), c.found);
        std::string head;
        ASSERT_TRUE(ReadCueTagBytes(path, head));
        // When the 300000 filler bytes are present, the head must leave out more than half of
        // them, so the audio is not read.
        if (c.file.size() >= audio.size()) {
            EXPECT_LT(head.size(), c.file.size() - audio.size() / 2);
        }
        std::string_view payload;
        EXPECT_EQ(FindCueBlob(head, payload), c.found);
        EXPECT_EQ(payload, whole);
        // The result must equal the whole-file parse with the decoded duration, or with 0 where
        // decoding fails.
        EXPECT_EQ(LoadAudioCue(path), CueFromFileBytes(c.file, MeasureAudioDurationMs(path).value_or(0)));
    }
}

TEST(AudioCueCache, ReturnsTheSameCueUntilTheFileChanges) {
    TempDir dir;
    const std::string plain = dir / "plain.mp3";
    ASSERT_TRUE(MakeToneFile(plain, 440, 1.0, 44100, 0.5, "-c:a libmp3lame -b:a 128k -id3v2_version 0"));
    const std::string audio = ReadFileText(plain);
    const std::string path = dir / "song.mp3";
    // Rewrites change only the StartThis value, so the file keeps its size unless a byte is
    // appended; 4410, 8820 and 13230 samples are 100, 200 and 300 ms.
    const auto tagged = [&](int32_t startThis) {
        return Id3Tag(4, Id3PrivFrame(kOwner, CueBlob({{"StartThis", startThis}}), 4)) + audio;
    };
    WriteFile(path, tagged(4410));
    AudioCueCache cache;
    const AudioCue first = cache.Load(path);
    EXPECT_EQ(first, LoadAudioCue(path));
    EXPECT_EQ(first.startThisMs, 100u);

    // Same size and time stamp: taken as unchanged, the stored cue comes back.
    const int64_t stamp = platform::Stat(path)->lastWriteUtcMs;
    WriteFile(path, tagged(8820));
    // With the old stamp restored, the rewrite looks unchanged to the cache, which compares size
    // and time stamp, not content.
    ASSERT_TRUE(platform::SetLastWriteTime(path, stamp));
    EXPECT_EQ(cache.Load(path), first);

    // A new time stamp is a new file.
    ASSERT_TRUE(platform::SetLastWriteTime(path, stamp + 2000));
    EXPECT_EQ(cache.Load(path).startThisMs, 200u);
    // So is a new size.
    WriteFile(path, tagged(13230) + "x");
    ASSERT_TRUE(platform::SetLastWriteTime(path, stamp + 2000));
    EXPECT_EQ(cache.Load(path).startThisMs, 300u);
}

// The decoder that measured a file is handed to the deck that plays it, once, and only for
// that file: an item is opened once however it is started.
TEST(AudioCueCache, HandsTheDecoderThatMeasuredAFileToItsNextPlayOnly) {
    TempDir dir;
    const std::string a = dir / "a.mp3", b = dir / "b.mp3";
    ASSERT_TRUE(MakeToneFile(a, 440, 1.0, 44100, 0.5, "-c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(MakeToneFile(b, 660, 1.0, 44100, 0.5, "-c:a libmp3lame -b:a 128k"));
    AudioCueCache cache;
    (void)cache.Load(a);
    // The decoder that measured a during Load is handed over still at its first frame.
    std::unique_ptr<AudioDecoder> opened = cache.TakeOpened(a);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Cursor(), 0u);
    AudioDecoder fresh;
    ASSERT_EQ(fresh.Open(a), 0);
    std::vector<float> handed(4096 * 2), own(4096 * 2);
    uint64_t gotHanded = 0, gotOwn = 0;
    ASSERT_EQ(opened->Read(handed.data(), 4096, gotHanded), 0);
    ASSERT_EQ(fresh.Read(own.data(), 4096, gotOwn), 0);
    EXPECT_EQ(gotHanded, gotOwn);
    EXPECT_EQ(handed, own) << "the same samples as a decoder opened for the deck";
    // A second take finds nothing.
    EXPECT_FALSE(cache.TakeOpened(a)) << "handed over once";

    (void)cache.Load(a);  // remembered: nothing opened
    // A load answered from the cache opens no decoder, so there is nothing to take.
    EXPECT_FALSE(cache.TakeOpened(a));
    (void)cache.Load(b);
    EXPECT_FALSE(cache.TakeOpened(a)) << "another file's decoder is not handed over";
    // The mismatched take for a also released b's decoder.
    EXPECT_FALSE(cache.TakeOpened(b)) << "and is let go";
}

}  // namespace
}  // namespace orv
