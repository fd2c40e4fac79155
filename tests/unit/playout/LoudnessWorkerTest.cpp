#include "playout/LoudnessWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <string>

#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"

namespace orv {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string HashOf(const std::string& path) { return platform::Sha256Hex(*platform::Sha256OfFile(path)); }

// A cache with a music and an ad folder, its sidecars beside them.
class LoudnessWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::Init(dir_ / "logs");
        fs::create_directories(dir_ / "music");
        fs::create_directories(dir_ / "ad");
        options_.folders = {dir_ / "music", dir_ / "ad"};
        options_.sidecarDir = dir_ / "cache/loudness";
        options_.truePeak = LoudnessWorker::TruePeak::Never;
    }
    void TearDown() override { Logger::Reset(); }

    // A stereo 997 Hz sine that reads `lufs`.
    std::string Tone(const std::string& name, double lufs, double seconds = 3) {
        const std::string level = std::to_string(std::pow(10.0, lufs / 20.0)) + "*sin(2*PI*997*t)";
        EXPECT_TRUE(test::MakeExprFile(dir_ / name, level + "|" + level, seconds, 48000));
        return dir_ / name;
    }
    // A worker that made one full pass.
    std::unique_ptr<LoudnessWorker> Passed() {
        auto worker = std::make_unique<LoudnessWorker>(options_);
        worker->Start();
        worker->WaitIdle();
        return worker;
    }
    static double Lufs(const LoudnessWorker& w, const std::string& path) {
        const auto m = w.Lookup(path);
        return m && m->integratedLufs ? *m->integratedLufs : 0.0;
    }
    size_t Sidecars() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(options_.sidecarDir)) n += e.path().extension() == ".loudness";
        return n;
    }

    TempDir dir_;
    LoudnessWorker::Options options_;
};

TEST_F(LoudnessWorkerTest, MeasuresOnceAndFindsContentByItsHash) {
    const std::string a = Tone("music/a.wav", -10);
    const std::string b = Tone("ad/b.wav", -25);
    {
        auto w = Passed();
        EXPECT_EQ(w->AnalysedCount(), 2u);
        EXPECT_NEAR(Lufs(*w, a), -10, 0.1);
        EXPECT_NEAR(Lufs(*w, b), -25, 0.1);
        EXPECT_TRUE(fs::exists(SidecarPath(options_.sidecarDir, HashOf(a))));
    }
    // A second run reads the sidecars; a renamed file and a copy elsewhere are the same content.
    fs::rename(a, dir_ / "music/renamed.wav");
    fs::copy_file(b, dir_ / "music/b-again.wav");
    {
        auto w = Passed();
        EXPECT_EQ(w->AnalysedCount(), 0u);
        EXPECT_NEAR(Lufs(*w, dir_ / "music/renamed.wav"), -10, 0.1);
        EXPECT_NEAR(Lufs(*w, dir_ / "music/b-again.wav"), -25, 0.1);
        EXPECT_FALSE(w->Lookup(a)) << "gone";
        EXPECT_EQ(Sidecars(), 2u);

        // A start touches the file's time: it is still known.
        ASSERT_TRUE(platform::SetLastWriteTime(b, 1700000000000));
        EXPECT_NEAR(Lufs(*w, b), -25, 0.1);

        // A changed file is measured again, and the old content's sidecar goes once no file has it.
        Tone("music/renamed.wav", -20);
        w->Rescan();
        w->WaitIdle();
        EXPECT_EQ(w->AnalysedCount(), 1u);
        EXPECT_NEAR(Lufs(*w, dir_ / "music/renamed.wav"), -20, 0.1);
        EXPECT_EQ(Sidecars(), 2u);

        // A file removed takes its sidecar with it at the next pass; one content at two names
        // stays while either is there.
        fs::remove(b);
        w->Rescan();
        w->WaitIdle();
        EXPECT_EQ(Sidecars(), 2u);
        fs::remove(dir_ / "music/b-again.wav");
        w->Rescan();
        w->WaitIdle();
        EXPECT_EQ(Sidecars(), 1u);
    }
}

TEST_F(LoudnessWorkerTest, HostileSidecarsAreIgnoredAndReplaced) {
    const std::string a = Tone("music/a.wav", -12);
    const std::string b = Tone("music/b.wav", -14);
    const std::string c = Tone("music/c.wav", -16);
    fs::create_directories(options_.sidecarDir);
    test::WriteFile(SidecarPath(options_.sidecarDir, HashOf(a)), "sha256=" + HashOf(a) + "\nintegrated_lufs=+99\n\x01");
    test::WriteFile(SidecarPath(options_.sidecarDir, HashOf(b)), std::string(kMaxSidecarBytes + 1, 'z'));
    test::WriteFile(dir_ / "elsewhere.txt", "precious");
    fs::create_symlink(dir_ / "elsewhere.txt", SidecarPath(options_.sidecarDir, HashOf(c)));
    // A stray sidecar of nothing goes at the end of the pass.
    test::WriteFile(SidecarPath(options_.sidecarDir, std::string(64, 'f')), "junk");

    auto w = Passed();
    EXPECT_EQ(w->AnalysedCount(), 3u);
    EXPECT_NEAR(Lufs(*w, a), -12, 0.1);
    EXPECT_NEAR(Lufs(*w, b), -14, 0.1);
    EXPECT_NEAR(Lufs(*w, c), -16, 0.1);
    for (const std::string& file : {a, b, c}) EXPECT_TRUE(ReadSidecar(options_.sidecarDir, HashOf(file))) << file;
    EXPECT_FALSE(fs::is_symlink(SidecarPath(options_.sidecarDir, HashOf(c))));
    EXPECT_EQ(test::ReadFileText(dir_ / "elsewhere.txt"), "precious");
    EXPECT_EQ(Sidecars(), 3u);
}

TEST_F(LoudnessWorkerTest, PreferredFirstAndUnmeasurableOnce) {
    for (const char* name : {"music/a.wav", "music/b.wav", "music/c.wav"}) Tone(name, -20);
    const std::string due = Tone("music/z.wav", -9);  // an item about to play
    test::WriteFile(dir_ / "music/junk.mp3", std::string(2048, 'j'));
    ASSERT_TRUE(test::MakeExprFile(dir_ / "music/silence.wav", "0|0", 2, 48000));
    auto w = std::make_unique<LoudnessWorker>(options_);
    EXPECT_FALSE(w->Lookup(due)) << "nothing is known before it is measured";
    w->Prefer(due);
    w->Start();
    w->WaitIdle();
    EXPECT_NEAR(Lufs(*w, due), -9, 0.1);
    const std::string log = test::ReadFileText(dir_ / "logs/Orvantis.log");
    EXPECT_EQ(log.find("Loudness measured: "), log.find("Loudness measured: " + due)) << log;
    const auto junk = w->Lookup(dir_ / "music/junk.mp3");
    ASSERT_TRUE(junk) << "known as unmeasurable, not as not measured yet";
    EXPECT_TRUE(junk->unmeasurable);
    EXPECT_EQ(ChooseLoudnessGain(LoudnessSettings{}, "music", &*junk).why.find("not measured yet"), std::string::npos);
    EXPECT_NE(log.find("Loudness measured: " + dir_ / "music/silence.wav" + ": no loudness, no peak (silence)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Could not measure the loudness of " + dir_ / "music/junk.mp3"), std::string::npos);
    // Reported once, not at every pass.
    w->Rescan();
    w->WaitIdle();
    const std::string again = test::ReadFileText(dir_ / "logs/Orvantis.log");
    EXPECT_EQ(again.find("Could not measure", again.find("Could not measure") + 1), std::string::npos);
}

TEST_F(LoudnessWorkerTest, AFileWithABrokenSampleIsDecodedOnceNotAtEveryStart) {
    std::vector<float> samples(size_t(48000) * 3 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float(std::sin(2 * M_PI * 997 * double(i / 2) / 48000));
    samples[48000] = 1000.0f;
    const std::string path = dir_ / "music/spike.wav";
    ASSERT_TRUE(test::WriteFloatWav(path, 48000, 2, samples));
    options_.truePeak = LoudnessWorker::TruePeak::Always;
    for (const uint64_t analysed : {1u, 0u}) {
        auto w = Passed();
        EXPECT_EQ(w->AnalysedCount(), analysed);
        const auto m = w->Lookup(path);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->unmeasurable);
    }
}

TEST_F(LoudnessWorkerTest, StopsInTheMiddleOfALongFile) {
    const std::string path = Tone("music/long.wav", -10, 120);
    LoudnessWorker w(options_);
    w.Start();
    // Most likely in the middle of it by now (a loaded machine may have finished it); either way
    // Stop has to come back, and a sidecar is there only for a whole measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w.Stop();
    EXPECT_EQ(fs::exists(SidecarPath(options_.sidecarDir, HashOf(path))), w.AnalysedCount() == 1)
        << "nothing half-measured is kept";
    w.Stop();
}

TEST_F(LoudnessWorkerTest, TruePeakWhenAffordable) {
    const std::string a = Tone("music/a.wav", -6);
    options_.truePeak = LoudnessWorker::TruePeak::Always;
    auto w = Passed();
    const auto m = w->Lookup(a);
    ASSERT_TRUE(m && m->truePeakDbfs);
    EXPECT_NEAR(*m->truePeakDbfs, -6, 0.2);
}

}  // namespace
}  // namespace orv
