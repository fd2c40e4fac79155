#include "audio/TwoDeckPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/ManualAudioDevice.h"
#include "helpers/ManualClock.h"
#include "helpers/RawHttpServer.h"
#include "helpers/SchedulerHarness.h"
#include "helpers/TempDir.h"

namespace orv {
namespace {

using test::TempDir;

constexpr uint32_t kRate = 48000;

AudioCue CueOf(uint32_t durationMs) {
    AudioCue c;
    c.durationMs = durationMs;
    c.hasDuration = durationMs != 0;
    return c;
}

// A player on a manual device, with files of constant level that show each gain exactly.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto device = std::make_unique<ManualAudioDevice>();
        device_ = device.get();
        Logger::Init(dir_ / "logs");
        player_ = std::make_unique<TwoDeckPlayer>(std::move(device));
        ASSERT_TRUE(player_->DeviceReady());
    }
    void TearDown() override {
        player_.reset();
        Logger::Reset();
    }

    // `seconds` of the constant `level` at 48 kHz.
    std::string Level(const std::string& name, float level, double seconds) {
        const std::string path = dir_ / name;
        std::vector<float> samples(size_t(seconds * kRate), level);
        EXPECT_TRUE(test::WriteFloatWav(path, kRate, 1, samples));
        return path;
    }
    std::vector<float> Left(uint32_t frames) { return test::LeftChannel(device_->Pull(frames)); }
    std::string Log() { return test::ReadFileText(dir_ / "logs/Orvantis.log"); }

    TempDir dir_;
    ManualAudioDevice* device_ = nullptr;
    std::unique_ptr<TwoDeckPlayer> player_;
};

// Gain at each of a few output frames of a deck at constant level 0.5.
void ExpectGains(const std::vector<float>& left, const std::vector<std::pair<size_t, float>>& gains) {
    for (const auto& [frame, gain] : gains) EXPECT_NEAR(left.at(frame), 0.5f * gain, 1e-4) << "frame " << frame;
}

TEST_F(MixerTest, CueFadeInRunsFromFadeInToStartThis) {
    const std::string path = Level("a.wav", 0.5f, 3.0);
    AudioCue cue = CueOf(3000);
    cue.fadeInMs = 500;
    cue.startThisMs = 2000;
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 0));
    const auto left = Left(2 * kRate + 100);
    // Silent until 0.5 s, then linear to full gain at 2 s.
    ExpectGains(left, {{0, 0}, {23999, 0}, {24000, 0}, {24000 + 36000, 0.5f}, {24000 + 54000, 0.75f}, {96000, 1}});

    // Without a FadeIn point the ramp starts at the file start; started at StartThis it is full at once.
    cue.fadeInMs = 0;
    player_->StopAll();
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 0));
    ExpectGains(Left(kRate), {{0, 0}, {48000 - 1, float(47999) / 96000}});
    player_->StopAll();
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 2000));
    ExpectGains(Left(100), {{0, 1}, {99, 1}});
}

TEST_F(MixerTest, AStartInTheMiddleOfTheSoundRisesOver10msUnlessItsFadeInCoversIt) {
    const std::string path = Level("a.wav", 0.5f, 5.0);
    // Late, without a fade-in of its own: 480 frames of ramp from the first frame that sounds.
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(5000), 2000, std::nullopt, true));
    ExpectGains(Left(1000), {{0, 0}, {240, 0.5f}, {479, 479.0f / 480}, {480, 1}, {999, 1}});
    // Started inside the cue's own fade-in (1 s to 3 s): that fade goes on, no ramp of its own.
    player_->StopAll();
    AudioCue cue = CueOf(5000);
    cue.fadeInMs = 1000;
    cue.startThisMs = 3000;
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 2000, std::nullopt, true));
    ExpectGains(Left(1000), {{0, 0.5f}, {480, 0.505f}});
}

TEST_F(MixerTest, FadeOutEndsAtTheEndFrameWithoutDiagnostic) {
    const std::string path = Level("a.wav", 0.5f, 5.0);
    AudioCue cue = CueOf(5000);
    cue.hasEnd = true;
    cue.endMs = 3000;
    cue.fadeOutMs = 2000;
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 1000));
    // Output frame k is file frame 48000 + k.
    const auto left = Left(3 * kRate);
    ExpectGains(left, {{0, 1}, {47999, 1}, {48000, 1}, {48000 + 12000, 0.75f}, {48000 + 47999, 1.0f / 48000},
                       {96000, 0}, {96000 + 1000, 0}});
    EXPECT_EQ(player_->ActiveDeckCount(), 0);
    EXPECT_EQ(player_->DrainDiagnostics(), "");
    EXPECT_TRUE(player_->Deck(0).loaded);  // finished, decoder kept until reused
    EXPECT_EQ(player_->Deck(0).positionMs, 3000u);
}

TEST_F(MixerTest, WithoutEndTheFilePlaysOutAndReportsTheEnd) {
    const std::string path = Level("a.wav", 0.5f, 1.0);
    AudioCue cue = CueOf(1000);
    cue.fadeOutMs = 200;  // ignored without an end point
    cue.hasEnd = true;
    cue.endMs = 300;  // ignored: the start lies beyond it
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, cue, 500));
    const auto left = Left(kRate);
    ExpectGains(left, {{0, 1}, {23999, 1}, {24000, 0}});
    EXPECT_EQ(player_->ActiveDeckCount(), 0);
    EXPECT_EQ(player_->DrainDiagnostics(), "audio diagnostic: decoder reached end, file=" + path);
    EXPECT_EQ(player_->DrainDiagnostics(), "");
}

TEST_F(MixerTest, CrossfadeRampsBothDecksOver300ms) {
    const std::string a = Level("a.wav", 0.25f, 5.0);
    const std::string b = Level("b.wav", 0.5f, 5.0);
    ASSERT_TRUE(player_->PlayOnFreeDeck(a, CueOf(5000), 0));
    Left(kRate);
    ASSERT_TRUE(player_->CrossfadeTo(b, CueOf(5000), 1000, 300));
    EXPECT_EQ(player_->Deck(0).fadeOutStartFrame, 48000u);
    EXPECT_EQ(player_->Deck(0).endFrame, 48000u + 14400);
    EXPECT_EQ(player_->Deck(1).fadeInStartFrame, 48000u);
    EXPECT_EQ(player_->Deck(1).fadeInEndFrame, 48000u + 14400);
    const auto left = Left(kRate);
    for (size_t k : {0, 3600, 7200, 14399}) {
        const float t = float(k) / 14400;
        EXPECT_NEAR(left[k], 0.25f * (1 - t) + 0.5f * t, 1e-4) << k;
    }
    EXPECT_NEAR(left[14400], 0.5f, 1e-6);
    EXPECT_EQ(player_->ActiveDeckCount(), 1);
    EXPECT_EQ(player_->DrainDiagnostics(), "");
    EXPECT_NE(Log().find("[INFO] Crossfade to " + b), std::string::npos);

    // A crossfade of 0 stops the old deck at once and starts the new one at full gain.
    ASSERT_TRUE(player_->CrossfadeTo(a, CueOf(5000), 0, 0));
    const auto cut = Left(100);
    EXPECT_NEAR(cut[0], 0.25f, 1e-6);
    EXPECT_EQ(player_->ActiveDeckCount(), 1);
}

// A crossfade that finds the old deck inside its own fade-out takes it down from where it is.
TEST_F(MixerTest, CrossfadeDuringAFadeOutStartsFromTheCurrentLevel) {
    const std::string a = Level("a.wav", 0.5f, 5.0);
    const std::string quiet = Level("quiet.wav", 0.0f, 5.0);
    AudioCue cue = CueOf(5000);
    cue.hasEnd = true;
    cue.endMs = 3000;
    cue.fadeOutMs = 1000;
    ASSERT_TRUE(player_->PlayOnFreeDeck(a, cue, 0));
    Left(2 * kRate);  // half way down its fade-out: gain 0.5
    ASSERT_TRUE(player_->CrossfadeTo(quiet, CueOf(5000), 0, 300));
    ExpectGains(Left(kRate / 2), {{0, 0.5f}, {3600, 0.375f}, {7200, 0.25f}, {14399, 0.5f / 14400}, {14400, 0}});
}

TEST_F(MixerTest, TwoFullScaleDecksAreClamped) {
    for (float level : {0.8f, -0.8f}) {
        const std::string a = Level("a.wav", level, 1.0);
        const std::string b = Level("b.wav", level, 1.0);
        ASSERT_TRUE(player_->PlayOnFreeDeck(a, CueOf(1000), 0));
        ASSERT_TRUE(player_->PlayOnFreeDeck(b, CueOf(1000), 0));
        const auto out = device_->Pull(1000);
        for (float v : out) ASSERT_EQ(v, level > 0 ? 1.0f : -1.0f);
        player_->StopAll();
    }
}

// Whatever a file holds, the device gets numbers within [-1, 1].
TEST_F(MixerTest, OutOfRangeAndNanSamplesAreTamed) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, float>> cases = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {inf, 1.0f}, {-inf, -1.0f}, {3.0f, 1.0f}, {-0.25f, -0.25f}};
    std::vector<float> samples;
    for (const auto& c : cases) samples.insert(samples.end(), 100, c.first);
    const std::string path = dir_ / "odd.wav";
    ASSERT_TRUE(test::WriteFloatWav(path, kRate, 1, samples));
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(0), 0));
    const auto out = device_->Pull(uint32_t(samples.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        for (size_t k = i * 100; k < i * 100 + 100; ++k) {
            ASSERT_EQ(out[2 * k], cases[i].second) << "case " << i << ", frame " << k;
            ASSERT_EQ(out[2 * k + 1], cases[i].second) << "case " << i << ", frame " << k;
        }
    }
}

TEST_F(MixerTest, DeckChoiceAndRoundRobin) {
    const std::string a = Level("a.wav", 0.1f, 5.0);
    const std::string b = Level("b.wav", 0.1f, 5.0);
    const std::string c = Level("c.wav", 0.1f, 5.0);
    const AudioCue cue = CueOf(5000);
    ASSERT_TRUE(player_->PlayOnFreeDeck(a, cue, 0));  // both free: deck 0
    EXPECT_EQ(player_->Deck(0).path, a);
    EXPECT_EQ(player_->NextDeck(), 1);
    ASSERT_TRUE(player_->PlayOnFreeDeck(b, cue, 0));  // deck 1 free
    EXPECT_EQ(player_->Deck(1).path, b);
    EXPECT_EQ(player_->NextDeck(), 0);
    // Both busy: the counter decides and advances each time.
    for (int expected : {0, 1, 0, 1}) {
        const std::string other = player_->Deck(1 - expected).path;
        ASSERT_TRUE(player_->PlayOnFreeDeck(c, cue, 0));
        EXPECT_EQ(player_->Deck(expected).path, c);
        EXPECT_EQ(player_->Deck(1 - expected).path, other);
    }
    // One deck free, the other busy: the free one, while the counter still advances.
    // A crossfade of 0 ends both old decks at their cursor, here still at the file start.
    ASSERT_TRUE(player_->CrossfadeTo(a, cue, 0, 0));
    device_->Pull(10);
    EXPECT_EQ(player_->ActiveDeckCount(), 1);
    const int busy = player_->Deck(0).path == a ? 0 : 1;
    const int before = player_->NextDeck();
    ASSERT_TRUE(player_->PlayOnFreeDeck(b, cue, 0));
    EXPECT_EQ(player_->Deck(1 - busy).path, b);
    EXPECT_EQ(player_->NextDeck(), 1 - before);
    EXPECT_EQ(player_->ActiveDeckCount(), 2);
    player_->StopAll();
    EXPECT_EQ(player_->ActiveDeckCount(), 0);
    EXPECT_FALSE(player_->Deck(0).loaded);
    EXPECT_EQ(player_->Deck(1).path, "");
}

TEST_F(MixerTest, NewestDiagnosticWins) {
    const std::string a = Level("a.wav", 0.1f, 0.1);
    const std::string b = Level("b.wav", 0.1f, 0.1);
    ASSERT_TRUE(player_->PlayOnFreeDeck(a, CueOf(100), 0));
    ASSERT_TRUE(player_->PlayOnFreeDeck(b, CueOf(100), 0));
    device_->Pull(kRate);
    EXPECT_EQ(player_->DrainDiagnostics(), "audio diagnostic: decoder reached end, file=" + b);
    EXPECT_EQ(player_->DrainDiagnostics(), "");
}

// Serves one file over HTTP and holds every answer back at each of `stops` (byte offsets of
// the body) until the test lets it go on: a source the decoder has to wait for.
class StallingSource {
public:
    StallingSource(std::string body, std::vector<size_t> stops)
        : body_(std::move(body)), stops_(std::move(stops)), server_([this](test::RawConnection& c, const std::string&) {
              Serve(c);
          }) {}
    ~StallingSource() { Close(); }

    std::string Url() const { return server_.Url("/slow.wav"); }
    // Lets every answer go on past the next stop.
    void Release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    // Ends every answer at the stop it waits at.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    void Serve(test::RawConnection& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n")) return;
        size_t sent = 0;
        for (size_t i = 0; i <= stops_.size(); ++i) {
            const size_t upTo = i < stops_.size() ? stops_[i] : body_.size();
            if (!c.Send(body_.substr(sent, upTo - sent))) return;
            sent = upTo;
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closed_ || released_ > i || i == stops_.size(); });
            if (closed_) return;
        }
    }

    const std::string body_;
    const std::vector<size_t> stops_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t released_ = 0;
    bool closed_ = false;
    test::RawHttpServer server_;  // last: its answers end before the rest goes
};

// A deck whose decoding falls behind the device says so, once a spell, without hiding an end
// that waits to be taken.
TEST_F(MixerTest, BufferRunningDryIsReported) {
    // 20 s at 4 bytes a frame; each stop comes 2 s of audio after a full ring, so that the
    // ring fills before it and each stop leaves that much to play.
    Level("slow.wav", 0.5f, 20.0);
    constexpr size_t kStopBytes = (size_t(BufferedDecoder::kRingFrames) + 2 * 48000) * 4;
    StallingSource source(test::ReadFileText(dir_ / "slow.wav"), {kStopBytes, 2 * kStopBytes});
    const std::string slow = source.Url();
    struct Teardown {  // a decoder waiting on the source is let go before the source goes
        StallingSource& source;
        std::unique_ptr<TwoDeckPlayer>& player;
        ~Teardown() {
            source.Close();
            player.reset();
        }
    } teardown{source, player_};
    // Periods taken at once, without waiting for the decoder, as a device running ahead of it.
    const auto pullUnwaited = [this](int periods) {
        std::vector<float> out(size_t(platform::AudioDevice::kPeriodFrames) * 2);
        for (int i = 0; i < periods; ++i) player_->DataCallback(out.data(), platform::AudioDevice::kPeriodFrames);
    };

    ASSERT_TRUE(player_->PlayOnFreeDeck(slow, CueOf(20000), 0));
    std::string first;
    for (int i = 0; i < 200 && first.empty(); ++i) {
        pullUnwaited(1);
        first = player_->DrainDiagnostics();
    }
    EXPECT_EQ(first, "audio diagnostic: decoder buffer ran dry, file=" + slow);
    pullUnwaited(10);
    EXPECT_EQ(player_->DrainDiagnostics(), "") << "reported again within the same spell";

    // The source goes on to its next stop; meanwhile a short file plays out on the other deck.
    const std::string brief = Level("brief.wav", 0.1f, 1.0);
    ASSERT_TRUE(player_->PlayOnFreeDeck(brief, CueOf(1000), 0));
    source.Release();
    device_->Pull(platform::AudioDevice::kPeriodFrames);  // waits for the slow deck's buffer to fill again
    const uint32_t resumedAt = player_->Deck(0).positionMs;
    pullUnwaited(150);
    ASSERT_LT(player_->Deck(0).positionMs - resumedAt, 150u * 80) << "the slow deck never ran dry again";
    EXPECT_EQ(player_->DrainDiagnostics(), "audio diagnostic: decoder reached end, file=" + brief);
    EXPECT_EQ(player_->DrainDiagnostics(), "");
}

TEST_F(MixerTest, UnreadableFileFailsTheStartAndKeepsTheDecks) {
    const std::string good = Level("a.wav", 0.5f, 2.0);
    ASSERT_TRUE(player_->PlayOnFreeDeck(good, CueOf(2000), 0));
    test::WriteFile(dir_ / "bad.mp3", "not audio");
    EXPECT_FALSE(player_->PlayOnFreeDeck(dir_ / "bad.mp3", CueOf(0), 0));
    EXPECT_FALSE(player_->CrossfadeTo(dir_ / "missing.mp3", CueOf(0), 0, 300));
    EXPECT_EQ(player_->ActiveDeckCount(), 1);
    EXPECT_EQ(player_->NextDeck(), 1);
    ExpectGains(Left(10), {{0, 1}});
    const std::string log = Log();
    EXPECT_NE(log.find("[INFO] miniaudio playback device started"), std::string::npos);
    EXPECT_NE(log.find("[INFO] Play " + good), std::string::npos);
    EXPECT_NE(log.find("[ERROR] miniaudio open failed: " + (dir_ / "bad.mp3") + " - miniaudio error -"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERROR] miniaudio open failed: " + (dir_ / "missing.mp3") + " - miniaudio error -2\r\n"),
              std::string::npos)
        << log;
}

// Real encoded audio: a tone that changes pitch at 2 s, started at 1.5 s.
TEST_F(MixerTest, StartsMp3AtTheAskedPosition) {
    const std::string path = dir_ / "steps.mp3";
    ASSERT_TRUE(test::MakeExprFile(path, "0.5*sin(2*PI*if(lt(t,2),440,880)*t)", 4.0, 44100, "-c:a libmp3lame -b:a 192k"));
    const std::string other = dir_ / "other.mp3";
    ASSERT_TRUE(test::MakeToneFile(other, 660, 4.0, 44100, 0.5, "-c:a libmp3lame -b:a 192k"));
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(4000), 1500));
    const auto left = Left(kRate);
    const auto part = [&](size_t from, size_t n) { return std::vector<float>(left.begin() + long(from), left.begin() + long(from + n)); };
    EXPECT_NEAR(test::ToneAmplitude(part(0, 23000), 440), 0.5, 0.03);
    EXPECT_LT(test::ToneAmplitude(part(0, 23000), 880), 0.02);
    EXPECT_NEAR(test::ToneAmplitude(part(25000, 23000), 880), 0.5, 0.03);
    // The pitch changes at output frame 24000: find it to within a few ms.
    double best = 0;
    size_t at = 0;
    for (size_t f = 22000; f < 26000; f += 48) {
        const double score = test::ToneAmplitude(part(f, 480), 880) - test::ToneAmplitude(part(f - 480, 480), 880);
        if (score > best) best = score, at = f;
    }
    EXPECT_NEAR(double(at), 24000.0, 240.0);

    // Crossfading to another MP3 trades one tone for the other over 300 ms.
    ASSERT_TRUE(player_->CrossfadeTo(other, CueOf(4000), 0, 300));
    const auto mix = Left(kRate / 2);
    const auto window = [&](size_t from) { return std::vector<float>(mix.begin() + long(from), mix.begin() + long(from + 2400)); };
    EXPECT_GT(test::ToneAmplitude(window(0), 880), 0.4);
    EXPECT_NEAR(test::ToneAmplitude(window(6000), 880), 0.5 * (1 - 7200.0 / 14400), 0.05);
    EXPECT_NEAR(test::ToneAmplitude(window(6000), 660), 0.5 * 7200.0 / 14400, 0.05);
    EXPECT_LT(test::ToneAmplitude(window(15000), 880), 0.01);
    EXPECT_NEAR(test::ToneAmplitude(window(15000), 660), 0.5, 0.03);
}

// A start without a device is told, and waits on its deck for the device to come back.
TEST(TwoDeckPlayer, DeviceFailuresAreLoggedAndStartsWaitForTheDevice) {
    TempDir dir;
    Logger::Init(dir / "logs");
    const std::string path = dir / "a.wav";
    ASSERT_TRUE(test::WriteFloatWav(path, kRate, 1, std::vector<float>(4800, 0.5f)));
    {
        TwoDeckPlayer player(std::make_unique<ManualAudioDevice>(-5, 0));
        EXPECT_FALSE(player.DeviceReady());
        EXPECT_TRUE(player.PlayOnFreeDeck(path, AudioCue{}, 0));
        EXPECT_EQ(player.ActiveDeckCount(), 1);
    }
    {
        TwoDeckPlayer player(std::make_unique<ManualAudioDevice>(0, -6));
        EXPECT_TRUE(player.CrossfadeTo(path, AudioCue{}, 0, 300));
    }
    const std::string log = test::ReadFileText(dir / "logs/Orvantis.log");
    Logger::Reset();
    EXPECT_NE(log.find("[ERROR] miniaudio device init failed - miniaudio error -5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] miniaudio device start failed - miniaudio error -6\r\n"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] miniaudio playback device is not ready\r\n"), std::string::npos);
    EXPECT_EQ(log.find("device started"), std::string::npos);
}

TEST(TwoDeckPlayer, PlaybackPositionFollowsTheClock) {
    ManualClock clock(platform::DateTime{2026, 3, 1, 10, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const uint64_t start = clock.TickMs();
    clock.Advance(1500);
    EXPECT_EQ(PlaybackPosition(32000, start), 33500u);
    EXPECT_EQ(PlaybackPosition(4294967000u, start), 4294967295u);
    EXPECT_EQ(ResultText(-2), "miniaudio error -2");
}

// A start due at a tick sounds from that tick's frame of the period, or skips what is past.
TEST_F(MixerTest, StartDueAtATickIsPlacedWithinThePeriod) {
    ManualClock clock(platform::DateTime{2026, 3, 1, 10, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const std::string path = dir_ / "marked.wav";
    ASSERT_TRUE(test::WriteMarkedWav(path, {0.5f, 5, {}}));
    struct Case {
        int64_t dueInMs;  // from the pull
        size_t silentFrames;
        double firstPositionMs;
    // A late start comes in mid-wave and rises from silence: its first frame is silent.
    } cases[] = {{30, 1440, 1000}, {0, 0, 1000}, {-50, 1, 1050.02}, {200, 3840, 0}};
    for (const Case& c : cases) {
        player_->StopAll();
        const uint64_t now = clock.TickMs();
        ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(5000), 1000, uint64_t(int64_t(now) + c.dueInMs)));
        const std::vector<float> out = device_->Pull(3840);
        size_t first = 0;
        while (first < 3840 && out[2 * first] == 0.0f) ++first;
        EXPECT_EQ(first, c.silentFrames) << c.dueInMs;
        if (first < 3840) {
            EXPECT_NEAR(test::Hear(out, first).positionMs, c.firstPositionMs, 0.1) << c.dueInMs;
        }
    }
}

// A fade-out asked for a tick starts at the frame that sounds then: after what was already
// rendered, or after the start of a deck that waits for its own due tick.
TEST_F(MixerTest, FadeOutStartsAtTheFrameThatSoundsAtTheTick) {
    ManualClock clock(platform::DateTime{2026, 3, 1, 10, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const std::string path = Level("a.wav", 0.5f, 5.0);
    struct Case {
        const char* what;
        bool waiting;          // due 200 ms from now and not pulled yet, else pulled for 100 ms
        int64_t fadeFromInMs;  // from the start tick (waiting) or from the end of what was rendered
        size_t silentFrames;   // of the next pull, then full level up to the 100 ms fade
        size_t fadeFrame;
    } cases[] = {
        {"ahead of what was rendered", false, 30, 0, 1440},
        {"already past", false, -50, 0, 0},
        {"a deck waiting for its start", true, 50, 9600, 9600 + 2400},
    };
    // Device periods pulled as the clock moves on, as a sound card takes them.
    auto pull = [&](int periods) {
        std::vector<float> left;
        for (int i = 0; i < periods; ++i) {
            const auto period = Left(platform::AudioDevice::kPeriodFrames);
            left.insert(left.end(), period.begin(), period.end());
            clock.Advance(80);
        }
        return left;
    };
    for (const Case& c : cases) {
        player_->StopAll();
        const uint64_t now = clock.TickMs();
        ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(5000), 0, now + (c.waiting ? 200 : 0)));
        if (!c.waiting) pull(1);
        const uint64_t base = now + (c.waiting ? 200 : 80);
        ASSERT_TRUE(player_->FadeOut(path, 100, uint64_t(int64_t(base) + c.fadeFromInMs)));
        const auto left = pull(6);
        if (c.silentFrames > 0) {
            EXPECT_EQ(left.at(c.silentFrames - 1), 0.0f) << c.what;
        }
        if (c.fadeFrame > c.silentFrames) {
            EXPECT_NEAR(left.at(c.silentFrames), 0.5f, 1e-4) << c.what;
            EXPECT_NEAR(left.at(c.fadeFrame - 1), 0.5f, 1e-4) << c.what;
        }
        EXPECT_NEAR(left.at(c.fadeFrame + 2400), 0.25f, 1e-3) << c.what << ": half way down";
        EXPECT_EQ(left.at(c.fadeFrame + 4800), 0.0f) << c.what << ": over";
        EXPECT_EQ(player_->ActiveDeckCount(), 0) << c.what;
    }

    // A deck that ends sooner anyway is left alone; a file no deck plays is no fade.
    AudioCue shortCue = CueOf(5000);
    shortCue.hasEnd = true;
    shortCue.endMs = 50;
    player_->StopAll();
    ASSERT_TRUE(player_->PlayOnFreeDeck(path, shortCue, 0));
    ASSERT_TRUE(player_->FadeOut(path, 100, clock.TickMs()));
    const int deck = player_->Deck(0).path == path ? 0 : 1;
    EXPECT_EQ(player_->Deck(deck).endFrame, 2400u);
    EXPECT_EQ(player_->Deck(deck).fadeOutEndFrame, 2400u);
    EXPECT_FALSE(player_->FadeOut(dir_ / "other.wav", 100, clock.TickMs()));
}

// A start heard on its tick plays its first frame as it is (the file rises by itself); one
// that comes late joins the music mid-wave and rises over 10 ms, which would click otherwise.
TEST_F(MixerTest, ALateStartRisesInsteadOfClicking) {
    ManualClock clock(platform::DateTime{2026, 3, 1, 10, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const std::string path = Level("level.wav", 0.5f, 5.0);
    struct Case {
        const char* what;
        int64_t dueInMs;  // from the pull
        float first, after5ms, after10ms;
    } cases[] = {
        {"on time", 0, 0.5f, 0.5f, 0.5f},
        {"50 ms late", -50, 0.0f, 0.25f, 0.5f},
        {"half a second late", -500, 0.0f, 0.25f, 0.5f},
    };
    for (const Case& c : cases) {
        player_->StopAll();
        ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(5000), 0, uint64_t(int64_t(clock.TickMs()) + c.dueInMs)));
        const std::vector<float> left = Left(platform::AudioDevice::kPeriodFrames);
        EXPECT_NEAR(left[0], c.first, 1e-3) << c.what;
        EXPECT_NEAR(left[240], c.after5ms, 1e-3) << c.what;
        EXPECT_NEAR(left[480], c.after10ms, 1e-3) << c.what;
    }
}

// A pull the system ran late is placed by when its frames say it was due, so that a start in it
// lands where an on-time pull would have put it; a pull later than a whole period is a stall,
// after which the start skips what is already past.
TEST_F(MixerTest, ALatePullDoesNotMoveAStart) {
    ManualClock clock(platform::DateTime{2026, 3, 1, 10, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const std::string path = dir_ / "marked.wav";
    ASSERT_TRUE(test::WriteMarkedWav(path, {0.5f, 5, {}}));
    constexpr uint32_t kPeriod = platform::AudioDevice::kPeriodFrames;
    struct Case {
        uint64_t lateMs;  // the pull in which the start falls, 200 ms after the first
        size_t firstFrame;
        double firstPositionMs;
    } cases[] = {{0, 9600, 1000}, {20, 9600, 1000}, {60, 9600, 1000}, {200, 7681, 1160.02}};  // late: rises
    for (const Case& c : cases) {
        player_->StopAll();
        for (int i = 0; i < 3; ++i) {
            (void)device_->Pull(kPeriod);
            clock.Advance(80);
        }
        const uint64_t now = clock.TickMs();
        ASSERT_TRUE(player_->PlayOnFreeDeck(path, CueOf(5000), 1000, now + 200));
        const bool stall = c.lateMs > 80;
        std::vector<float> out;
        for (int i = 0; i < 4; ++i) {
            if (i == 2) clock.Advance(c.lateMs);
            const auto period = device_->Pull(kPeriod);
            out.insert(out.end(), period.begin(), period.end());
            // Late but within the server's buffer, the next pull comes on time again.
            clock.Advance(i == 2 && !stall ? 80 - c.lateMs : 80);
        }
        const std::vector<float> left = test::LeftChannel(out);
        size_t first = 0;
        while (first < left.size() && left[first] == 0.0f) ++first;
        EXPECT_EQ(first, c.firstFrame) << c.lateMs << " ms late";
        ASSERT_LT(first, left.size());
        EXPECT_NEAR(test::Hear(out, first).positionMs, c.firstPositionMs, 0.1) << c.lateMs << " ms late";
    }
}

// The output's latency moves a start that much earlier in what the device takes, so that it
// is heard on its tick (skipping what is past when the latency is longer than the lead), and a
// fade from a tick moves with it. The server's figure, when given, wins over the device's.
TEST_F(MixerTest, AStartIsHandedOutEarlierByTheOutputLatency) {
    ManualClock clock(platform::DateTime{2026, 3, 1, 10, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const std::string path = dir_ / "marked.wav";
    ASSERT_TRUE(test::WriteMarkedWav(path, {0.5f, 5, {}}));
    const std::string level = Level("level.wav", 0.5f, 5.0);
    struct Case {
        uint32_t deviceMs;
        std::optional<uint32_t> serverMs;
        size_t firstFrame;  // of the pulled stream; the start is due 200 ms after the first pull
        double firstPositionMs;
    } cases[] = {
        {0, std::nullopt, 9600, 1000},   // no latency: at 200 ms
        {50, std::nullopt, 7200, 1000},  // at 150 ms
        {120, std::nullopt, 3840, 1000}, // the first frame of the second period
        {80, 30, 8160, 1000},            // the server's figure, not the device's
        {0, 250, 1, 1050.02},            // 50 ms late already: skipped, and rises from silence
    };
    for (const Case& c : cases) {
        auto device = std::make_unique<ManualAudioDevice>();
        ManualAudioDevice& manual = *device;
        manual.SetBufferLatencyMs(c.deviceMs);
        TwoDeckPlayer player(std::move(device));
        if (c.serverMs) player.SetServerLatency(c.serverMs);
        const uint32_t latency = c.serverMs.value_or(c.deviceMs);
        EXPECT_EQ(player.OutputLatencyMs(), latency);
        const uint64_t now = clock.TickMs();
        ASSERT_TRUE(player.PlayOnFreeDeck(path, CueOf(5000), 1000, now + 200));
        // Heard from the file's 1,100 ms, wherever the start landed.
        ASSERT_TRUE(player.FadeOut(path, 100, now + 300));
        std::vector<float> out;
        for (int i = 0; i < 6; ++i) {
            const auto period = manual.Pull(platform::AudioDevice::kPeriodFrames);
            out.insert(out.end(), period.begin(), period.end());
            clock.Advance(80);
        }
        const std::vector<float> left = test::LeftChannel(out);
        size_t first = 0;
        while (first < left.size() && left[first] == 0.0f) ++first;
        EXPECT_EQ(first, c.firstFrame) << "latency " << latency;
        ASSERT_LT(first, left.size()) << "latency " << latency;
        EXPECT_NEAR(test::Hear(out, first).positionMs, c.firstPositionMs, 0.1) << "latency " << latency;
        const size_t fade = first + size_t((1100 - c.firstPositionMs) * 48);
        EXPECT_NEAR(left.at(fade - 1), 0.5f, 1e-4) << "latency " << latency << ": full level up to the fade";
        EXPECT_NEAR(left.at(fade + 2400), 0.25f, 1e-3) << "latency " << latency << ": half way down";
        EXPECT_EQ(left.at(fade + 4800), 0.0f) << "latency " << latency << ": over";

        // A playing deck fades from the frame heard at the tick, 200 ms after the next pull,
        // not from the one handed out then (at once when that one was already heard).
        ASSERT_TRUE(player.PlayOnFreeDeck(level, CueOf(5000), 0));
        (void)manual.Pull(platform::AudioDevice::kPeriodFrames);
        clock.Advance(80);
        ASSERT_TRUE(player.FadeOut(level, 100, clock.TickMs() + 200));
        const std::vector<float> after = test::LeftChannel(manual.Pull(5 * platform::AudioDevice::kPeriodFrames));
        const size_t from = latency < 200 ? (200 - latency) * 48 : 0;
        if (from > 0) {
            EXPECT_NEAR(after.at(from - 1), 0.5f, 1e-4) << "latency " << latency << ": full level up to the fade";
        }
        EXPECT_NEAR(after.at(from + 2400), 0.25f, 1e-3) << "latency " << latency << ": half way down";
    }
    // The figure is logged when it is first known and when it moves by more than a few ms.
    const std::string log = Log();
    EXPECT_NE(log.find("Audio output latency 50 ms (the device's buffer)"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio output latency 30 ms (the sound server's figure)"), std::string::npos) << log;
}

}  // namespace
}  // namespace orv
