/*
 * Tests the loudness layer end to end. AnalyseLoudness measures files made with the ffmpeg tool or
 * written as float WAVs, and the readings are checked against known levels and against FFmpeg's
 * own meter. ChooseLoudnessGain turns settings, a category and an optional measurement into a gain
 * in dB with a reason. The sidecar functions must round-trip a measurement as text and on disk and
 * refuse anything malformed. A fixture plays levelled files through a TwoDeckPlayer into a
 * hand-pulled device and checks the loudness that comes out.
 */
#include "audio/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/TwoDeckPlayer.h"
#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/ManualAudioDevice.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

using test::TempDir;

// std::to_string prints six decimals, so an amplitude of 0.501187 reaches the expression string
// intact.
std::string Num(double v) { return std::to_string(v); }

// `seconds` of a 997 Hz sine at `peakDbfs` in both channels.
bool MakeSine997(const std::string& path, double peakDbfs, double seconds, int rate = 48000) {
    // The level in dBFS becomes a linear amplitude: -6 gives 10^(-0.3), about 0.501, and -40 gives
    // 0.01. The same expression is used for both sides of the "|".
    const std::string one = Num(std::pow(10.0, peakDbfs / 20.0)) + "*sin(2*PI*997*t)";
    return test::MakeExprFile(path, one + "|" + one, seconds, rate);
}

// A status other than Ok is a non-fatal failure, but the measurement is still returned so that the
// caller's own checks report what is missing.
LoudnessMeasurement Measure(const std::string& path, bool truePeak = false) {
    const LoudnessAnalysis a = AnalyseLoudness(path, truePeak);
    EXPECT_EQ(a.status, LoudnessAnalysis::Status::Ok) << path << " result " << a.code;
    return a.measurement;
}

TEST(Loudness, KnownSignalsReadTheirLevel) {
    TempDir dir;
    // The reference reading: a stereo 997 Hz sine reads its peak level in LUFS.
    for (const double peak : {-40.0, -23.0, -6.0}) {
        // The file name carries the level, e.g. -23 gives "sine23.000000.wav", so each level gets
        // its own file.
        const std::string path = dir / ("sine" + Num(-peak) + ".wav");
        ASSERT_TRUE(MakeSine997(path, peak, 10));
        const LoudnessMeasurement m = Measure(path, true);
        ASSERT_TRUE(m.integratedLufs) << peak;
        EXPECT_NEAR(*m.integratedLufs, peak, 0.1) << peak;
        EXPECT_NEAR(m.samplePeakDbfs, peak, 0.05) << peak;
        ASSERT_TRUE(m.truePeakDbfs);
        // The true peak is taken between the samples, so it can only meet or exceed the sample
        // peak; for a clean sine both stay within 0.1 dB of the level set.
        EXPECT_GE(*m.truePeakDbfs, m.samplePeakDbfs);
        EXPECT_NEAR(*m.truePeakDbfs, peak, 0.1) << peak;
        // Every measurement carries the analyser's name; a sidecar written by another analyser is
        // refused further down.
        EXPECT_EQ(m.analyser, LoudnessAnalyserName());
    }
    // Pink noise and a real MP3 (at the CD rate, resampled as the player plays it) agree with
    // FFmpeg's own meter.
    struct Case {
        const char* name;
        std::string lavfi;
        const char* codec;
    };
    const std::vector<Case> cases = {
        {"pink.wav", "anoisesrc=color=pink:amplitude=0.2:seed=7:d=12,pan=stereo|c0=c0|c1=c0", ""},
        {"music.mp3",
         "aevalsrc='0.3*sin(2*PI*220*t)*exp(-3*mod(t,0.5))+0.1*sin(2*PI*660*t)|0.25*sin(2*PI*330*t)+0.05*sin(2*PI*"
         "1320*t)*exp(-2*mod(t,0.25))':s=44100:d=12",
         "-c:a libmp3lame -b:a 128k"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        // The command is -f lavfi -i "<graph>" <codec> "<path>"; an empty codec leaves the choice
        // to the ffmpeg tool for the file's extension.
        ASSERT_TRUE(test::RunFfmpeg("-f lavfi -i \"" + c.lavfi + "\" " + c.codec + " \"" + path + "\"")) << c.name;
        const auto reference = test::FfmpegIntegratedLufs(path);
        ASSERT_TRUE(reference) << c.name;
        const LoudnessMeasurement m = Measure(path);
        ASSERT_TRUE(m.integratedLufs) << c.name;
        EXPECT_NEAR(*m.integratedLufs, *reference, 0.1) << c.name;
        // Measure(path) passes truePeak as false, so the true peak must stay empty.
        EXPECT_FALSE(m.truePeakDbfs) << "true peak only when asked for";
    }
}

TEST(Loudness, SilenceAndTooShortHaveNoLoudnessAndPlayAtTheFallback) {
    TempDir dir;
    ASSERT_TRUE(test::MakeExprFile(dir / "silence.wav", "0|0", 5, 48000));
    ASSERT_TRUE(MakeSine997(dir / "short.wav", -10, 0.3));  // shorter than a 400 ms gating block
    LoudnessSettings settings;
    settings.fallbackGainDb = -4;
    for (const char* name : {"silence.wav", "short.wav"}) {
        const LoudnessMeasurement m = Measure(dir / name);
        EXPECT_FALSE(m.integratedLufs) << name;
        // Without an integrated loudness the rule uses the fallback. For the short sine the peak
        // ceiling is -1 - (-10) = +9 dB, so the fallback of -4 stands. For silence there is no
        // peak to limit it.
        const LoudnessGain g = ChooseLoudnessGain(settings, "music", &m);
        EXPECT_DOUBLE_EQ(g.gainDb, -4) << name;
        EXPECT_NE(g.why.find("no loudness"), std::string::npos) << g.why;
    }
}

// A float file with one broken sample in a -20 dBFS tone: one spike dominates its gating block,
// and levelling by it would have silenced the whole item.
TEST(Loudness, ABrokenSampleInAFloatFileMakesItUnmeasurable) {
    TempDir dir;
    struct Case {
        const char* what;
        float sample;
        bool unmeasurable;
    };
    const std::vector<Case> cases = {
        {"a spike of 1000.0 (+60 dBFS)", 1000.0f, true},
        {"an infinite sample", INFINITY, true},
        {"a spike just over +6 dBFS", 2.1f, true},
        {"a float master a little over full scale", 1.4f, false},
    };
    LoudnessSettings settings;
    settings.fallbackGainDb = -4;
    for (const Case& c : cases) {
        std::vector<float> samples(size_t(48000) * 5 * 2);
        // An amplitude of 0.1 is -20 dBFS. Integer division i / 2 gives both samples of a frame
        // the same phase.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float(std::sin(2 * M_PI * 997 * double(i / 2) / 48000));
        // Index 2·48000·2 is the left sample of frame 96000, two seconds into the five-second
        // file.
        samples[2 * 48000 * 2] = c.sample;
        const std::string path = dir / "broken.wav";
        ASSERT_TRUE(test::WriteFloatWav(path, 48000, 2, samples));
        const LoudnessMeasurement m = Measure(path, true);
        EXPECT_EQ(m.unmeasurable, c.unmeasurable) << c.what;
        const LoudnessGain g = ChooseLoudnessGain(settings, "music", &m);
        // Even a measurable item with a spike is never turned down by more than the clamp.
        EXPECT_GE(g.gainDb, -kLoudnessMaxGainDb) << c.what << ": " << g.why;
        if (c.unmeasurable) {
            EXPECT_DOUBLE_EQ(g.gainDb, -4) << c.what << ": " << g.why;
            EXPECT_NE(g.why.find("unmeasurable"), std::string::npos) << g.why;
        }
        // Kept as it is, so that a restart does not decode it again.
        const std::string hash(64, 'c');
        // For the case near full scale only the flag is compared; unmeasurable items must
        // round-trip whole, because they have no loudness to decode again.
        const auto back = ParseSidecar(SidecarText({hash, m, {}}), hash);
        ASSERT_TRUE(back) << c.what << "\n" << SidecarText({hash, m, {}});
        EXPECT_EQ(back->measurement.unmeasurable, c.unmeasurable) << c.what;
        if (c.unmeasurable) {
            EXPECT_EQ(back->measurement, m) << c.what;
        }
    }
}

TEST(Loudness, FailuresAndCancelAreToldApart) {
    TempDir dir;
    test::WriteFile(dir / "junk.mp3", std::string(4096, 'x'));
    EXPECT_EQ(AnalyseLoudness(dir / "junk.mp3", false).status, LoudnessAnalysis::Status::OpenFailed);
    EXPECT_EQ(AnalyseLoudness(dir / "missing.mp3", false).status, LoudnessAnalysis::Status::OpenFailed);
    ASSERT_TRUE(MakeSine997(dir / "a.wav", -10, 3));
    // The flag is already set before the call, and a.wav is a valid file, so Cancelled can only
    // come from the flag.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(AnalyseLoudness(dir / "a.wav", false, &cancel).status, LoudnessAnalysis::Status::Cancelled);
}

// Other fields keep their defaults: measurable, with the default analyser name.
LoudnessMeasurement Measured(double lufs, double peak, std::optional<double> truePeak = std::nullopt) {
    LoudnessMeasurement m;
    m.integratedLufs = lufs;
    m.samplePeakDbfs = peak;
    m.truePeakDbfs = truePeak;
    return m;
}

TEST(LoudnessGain, Rule) {
    LoudnessSettings defaults;
    LoudnessSettings offsets;
    offsets.offsetMusicDb = 1;
    offsets.offsetAdDb = -3;
    offsets.offsetContentDb = 2;
    LoudnessSettings loudTarget;
    loudTarget.targetLufs = -14;
    LoudnessSettings fallback;
    fallback.fallbackGainDb = -4;
    LoudnessSettings hugeFallback;
    hugeFallback.fallbackGainDb = 20;
    LoudnessSettings off;
    off.enabled = false;
    LoudnessMeasurement noLoudness;
    noLoudness.samplePeakDbfs = -0.5;
    LoudnessMeasurement unmeasurable;
    unmeasurable.unmeasurable = true;
    struct Case {
        const char* what;
        // Each case holds a reference to one of the settings above, and those outlive the loop.
        const LoudnessSettings& settings;
        const char* category;
        std::optional<LoudnessMeasurement> measured;
        double gainDb;
    };
    // The default target is -18 LUFS. A reading of -8 therefore gives -10, and -28 gives +10. The
    // gain is clamped to ±12 dB and held under a -1 dBFS ceiling. Worked cases: -40 LUFS with a -5
    // peak wants +22 dB; the clamp gives 12 and the ceiling gives 4. A true peak of -2.5 gives a
    // ceiling of 1.5, under the +2 the target wants. A peak of 20 allows only -21, but the clamp
    // stops at -12. A reading of -18 LUFS plus an offset of +1 gives 1.
    const std::vector<Case> cases = {
        {"hot master down to the target", defaults, "music", Measured(-8, -0.2), -10},
        {"quiet master up to the target", defaults, "music", Measured(-28, -12), 10},
        {"more than 12 dB up is clamped", defaults, "music", Measured(-35, -20), 12},
        {"more than 12 dB down is clamped", defaults, "music", Measured(0, 3), -12},
        {"the sample peak holds the gain at -1 dBFS", defaults, "music", Measured(-40, -5), 4},
        {"a peak far over the ceiling holds no lower than -12 dB", defaults, "music", Measured(-30, 20), -12},
        {"nor when the target wanted less down", defaults, "music", Measured(-10, 25, 26), -12},
        {"the true peak, when known, holds instead", defaults, "music", Measured(-20, -3.5, -2.5), 1.5},
        {"music offset", offsets, "music", Measured(-18, -10), 1},
        {"ad offset", offsets, "ad", Measured(-18, -10), -3},
        {"content offset", offsets, "content", Measured(-18, -10), 2},
        {"another target", loudTarget, "music", Measured(-20, -10), 6},
        {"not measured yet: the fallback", defaults, "music", std::nullopt, 0},
        {"a configured fallback", fallback, "ad", std::nullopt, -4},
        {"the fallback never lifts", hugeFallback, "music", std::nullopt, 0},
        {"no loudness: the fallback under the peak ceiling", defaults, "music", noLoudness, -0.5},
        {"unmeasurable: the fallback", fallback, "music", unmeasurable, -4},
        {"normalisation off", off, "music", Measured(-8, -0.2), 0},
        {"normalisation off, unmeasured", off, "ad", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // A case with no measurement passes null, which means not measured yet.
        const LoudnessGain g = ChooseLoudnessGain(c.settings, c.category, c.measured ? &*c.measured : nullptr);
        EXPECT_NEAR(g.gainDb, c.gainDb, 1e-9) << c.what << ": " << g.why;
        EXPECT_FALSE(g.why.empty()) << c.what;
        // loudnessLufs echoes the measured loudness, or stays empty when there is none, whatever
        // gain was chosen.
        EXPECT_EQ(g.loudnessLufs, c.measured ? c.measured->integratedLufs : std::nullopt) << c.what;
    }
}

TEST(LoudnessSidecar, RoundTripsAndRefusesWhatIsNotOne) {
    const std::string hash(64, 'a');
    // One seen path holds a space, and its time has a millisecond part; another has a time of
    // zero.
    LoudnessSidecar s{hash, Measured(-14.25, -0.31, -0.1), {{"/m/a b.mp3", 1234, 99, 1700000000123}, {"/m/c.mp3", 5, 7, 0}}};
    s.measurement.analyser = LoudnessAnalyserName();
    const std::string text = SidecarText(s);
    const auto back = ParseSidecar(text, hash);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->measurement, s.measurement);
    EXPECT_EQ(back->seen, s.seen);

    LoudnessSidecar none = s;
    none.measurement.integratedLufs.reset();
    none.measurement.truePeakDbfs.reset();
    // A measurement with no loudness and no true peak must also round-trip.
    EXPECT_EQ(ParseSidecar(SidecarText(none), hash)->measurement, none.measurement);

    // Replaces the first place where `from` occurs, so each refused text differs from the valid
    // one in exactly one spot.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"another file's hash", text},
        {"another analyser", replaced(LoudnessAnalyserName(), "libebur128 0.9.0")},
        {"garbage", "\x01\x02 not a sidecar\n"},
        {"a number that is none", replaced("-14.25", "-14.25dB")},
        {"cut short", text.substr(0, text.size() - 1)},
        {"a key missing", replaced("rate=48000\n", "")},
        {"another rate", replaced("rate=48000", "rate=44100")},
        {"a bad seen line", replaced("seen=5 7 0 /m/c.mp3", "seen=5 /m/c.mp3")},
        {"a time that is no integer", replaced("seen=5 7 0 /m/c.mp3", "seen=5 7 1e300 /m/c.mp3")},
        {"a fractional time", replaced("seen=5 7 0 /m/c.mp3", "seen=5 7 0.5 /m/c.mp3")},
        {"a loudness above +30", replaced("integrated_lufs=-14.25", "integrated_lufs=31")},
        {"a loudness below -100", replaced("integrated_lufs=-14.25", "integrated_lufs=-1e300")},
        {"a sample peak below -200", replaced("sample_peak_dbfs=-0.31", "sample_peak_dbfs=-1e300")},
        {"a sample peak above +30", replaced("sample_peak_dbfs=-0.31", "sample_peak_dbfs=30.5")},
        {"a true peak below -200", replaced("true_peak_dbfs=-0.10", "true_peak_dbfs=-250")},
        {"a true peak below the sample peak", replaced("true_peak_dbfs=-0.10", "true_peak_dbfs=-0.50")},
    };
    for (const auto& [what, t] : refused) {
        // The text for "another file's hash" is left unchanged; it is refused only because it is
        // parsed against a different hash.
        EXPECT_FALSE(ParseSidecar(t, std::string(what) == "another file's hash" ? std::string(64, 'b') : hash)) << what;
    }

    // On disk: a link, a folder and an oversized file at the name are no sidecar, and writing
    // replaces them (the link itself, never what it points at).
    TempDir dir;
    ASSERT_TRUE(WriteSidecar(dir.path(), s));
    EXPECT_TRUE(ReadSidecar(dir.path(), hash));
    const std::string path = SidecarPath(dir.path(), hash);
    test::WriteFile(dir / "target", text);
    std::filesystem::remove(path);
    // The link points at a valid copy of the sidecar, yet reading through it is refused.
    std::filesystem::create_symlink(dir / "target", path);
    EXPECT_FALSE(ReadSidecar(dir.path(), hash)) << "a link";
    // Writing replaces the link itself; the file it pointed at keeps its old text.
    ASSERT_TRUE(WriteSidecar(dir.path(), none));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::ReadFileText(dir / "target"), text);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(ReadSidecar(dir.path(), hash)) << "a folder";
    ASSERT_TRUE(WriteSidecar(dir.path(), s));
    EXPECT_TRUE(ReadSidecar(dir.path(), hash));
    // The valid text plus kMaxSidecarBytes of padding is bound to exceed the size limit.
    test::WriteFile(path, text + std::string(kMaxSidecarBytes, '#'));
    EXPECT_FALSE(ReadSidecar(dir.path(), hash)) << "too large";
}

// The mixer plays each deck at its cue's gain: what comes out of the device is levelled.
class LoudnessMixerTest : public ::testing::Test {
protected:
    // The log goes into the test's own folder, so that a test can read back the start line.
    void SetUp() override {
        Logger::Init(dir_ / "logs");
        auto device = std::make_unique<ManualAudioDevice>();
        // The player takes ownership of the device; the raw pointer stays valid for as long as
        // player_ lives.
        device_ = device.get();
        player_ = std::make_unique<TwoDeckPlayer>(std::move(device));
        ASSERT_TRUE(player_->DeviceReady());
    }
    // The player is destroyed while the logger is still initialised, and only then is the logger
    // reset.
    void TearDown() override {
        player_.reset();
        Logger::Reset();
    }

    // Plays the whole file at the gain the rule gives it, and returns what the device got.
    std::vector<float> PlayLevelled(const std::string& path, const LoudnessSettings& settings, double seconds,
                                    double* gainDb = nullptr) {
        const LoudnessMeasurement m = Measure(path);
        AudioCue cue;
        // The cue carries the gain as a float, so the rule's double is narrowed here.
        cue.gainDb = float(ChooseLoudnessGain(settings, "music", &m).gainDb);
        if (gainDb) *gainDb = cue.gainDb;
        EXPECT_TRUE(player_->PlayOnFreeDeck(path, cue, 0));
        // Pulling drives the mixer by hand: `seconds` at 48 kHz, e.g. 8 s is 384000 frames.
        std::vector<float> out = device_->Pull(uint32_t(seconds * 48000));
        player_->StopAll();
        return out;
    }

    TempDir dir_;
    ManualAudioDevice* device_ = nullptr;
    std::unique_ptr<TwoDeckPlayer> player_;
};

TEST_F(LoudnessMixerTest, ItemsMasteredTwentyTwoLuApartComeOutAtTheTarget) {
    // A hot sine and quiet pink noise, 22 LU apart.
    ASSERT_TRUE(MakeSine997(dir_ / "hot.wav", -8, 8));
    ASSERT_TRUE(test::RunFfmpeg("-f lavfi -i \"anoisesrc=color=pink:amplitude=0.2:seed=3:d=8,pan=stereo|c0=c0|c1=c0\" "
                                "-af volume=-3.8dB -c:a libmp3lame -b:a 192k \"" + dir_ / "quiet.mp3\""));
    // Measured before play: the noise must start near -30 LUFS so that it needs a lift of about 12
    // dB.
    const LoudnessMeasurement quiet = Measure(dir_ / "quiet.mp3");
    ASSERT_TRUE(quiet.integratedLufs);
    ASSERT_NEAR(*quiet.integratedLufs, -30, 1.5) << "the fixture is not the level it should be";
    for (const char* name : {"hot.wav", "quiet.mp3"}) {
        // The hot sine reads -8 and is turned down by 10 dB; the quiet noise reads about -30 and
        // is lifted by about 12 dB. Both should come out near -18.
        const auto out = test::IntegratedLufs(PlayLevelled(dir_ / name, LoudnessSettings{}, 8));
        ASSERT_TRUE(out) << name;
        EXPECT_NEAR(*out, -18, 0.5) << name;
    }
    // The log line of the start names the gain.
    EXPECT_NE(test::ReadFileText(dir_ / "logs/Orvantis.log").find("Play " + dir_ / "hot.wav" + ", gain -10.0 dB"),
              std::string::npos);

    // Off, both come out as mastered.
    LoudnessSettings off;
    // With normalisation off the rule gives 0 dB, so the output reads the -8 LUFS of the master.
    off.enabled = false;
    EXPECT_NEAR(*test::IntegratedLufs(PlayLevelled(dir_ / "hot.wav", off, 8)), -8, 0.1);
}

TEST_F(LoudnessMixerTest, ThePeakCeilingHoldsForALoudPeakyItem) {
    // A quiet tone with a click near full scale every second: far below the target, but its
    // peaks leave no room.
    ASSERT_TRUE(test::MakeExprFile(dir_ / "peaky.wav",
                                   "0.01*sin(2*PI*440*t)+if(lt(mod(t,1),0.0005),0.9,0)|0.01*sin(2*PI*440*t)", 6, 48000));
    // The tone is at -40 dBFS, but the 0.9 click, about -0.92 dBFS, leaves a ceiling of about
    // -0.08 dB; the gain cannot follow the target upward.
    double gainDb = 0;
    const auto out = PlayLevelled(dir_ / "peaky.wav", LoudnessSettings{}, 6, &gainDb);
    EXPECT_LT(gainDb, 0.5);
    // Only the left channel has clicks. Its peak must end between -1.05 and -1 dBFS: held at the
    // ceiling, but not pushed much below it.
    EXPECT_LE(test::Peak(test::LeftChannel(out)), std::pow(10.0, -1.0 / 20.0) + 1e-4);
    EXPECT_GT(test::Peak(test::LeftChannel(out)), std::pow(10.0, -1.05 / 20.0));
}

}  // namespace
}  // namespace orv
