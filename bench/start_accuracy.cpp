// How close to plan a start is heard: the mixer on the system device (the player's own stream)
// plays a short tone at each of N planned ticks into the null sink of a PulseAudio server
// started here, in its own runtime folder, with the output watch asking the server for the
// latency as the scheduler's loop does. Each start is armed 300 ms ahead of its tick, as the
// scheduler arms them, at a phase that moves against the device's periods. The sink's monitor
// is recorded; each frame's time is when it reached the recorder at the earliest. Prints each
// start's error against its tick (with the mixer's latency figure when it was armed), the
// spread, the same with the sink's own latency added (a null sink hands its monitor each block
// as it renders it, a card plays it that much later), and the player's latency log lines.
//
//   bench_start_accuracy [--starts N] [--no-shift]
//
// --no-shift plays as the mixer did before it knew the output latency: the device reports no
// buffer and no one asks the server.
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/TwoDeckPlayer.h"
#include "core/Logger.h"
#include "helpers/AudioFixtures.h"
#include "helpers/PulseServer.h"
#include "helpers/TempDir.h"
#include "platform/AudioDevice.h"
#include "platform/Clock.h"
#include "platform/OutputSink.h"
#include "playout/OutputWatch.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kArmAheadMs = 300;
constexpr uint64_t kSpacingMs = 1000;
constexpr uint64_t kLookEveryMs = 50;
constexpr double kToneSeconds = 0.3;
constexpr float kOnsetLevel = 0.1f;  // the tone starts at 0.5

// The system device as it was before it told its buffer.
class SilentLatencyDevice final : public orv::platform::AudioDevice {
public:
    explicit SilentLatencyDevice(std::unique_ptr<AudioDevice> inner) : inner_(std::move(inner)) {}
    int Open(orv::platform::AudioSource* source) override { return inner_->Open(source); }
    int Start() override { return inner_->Start(); }
    void Close() override { inner_->Close(); }
    State CurrentState() override { return inner_->CurrentState(); }
    void ResetSubsystem() override { inner_->ResetSubsystem(); }

private:
    std::unique_ptr<AudioDevice> inner_;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int starts = 20;
    bool shift = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-shift") {
            shift = false;
        } else if (arg == "--starts" && i + 1 < argc) {
            starts = std::max(1, std::stoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--starts N] [--no-shift]\n", argv[0]);
            return 2;
        }
    }
    if (!orv::test::PulseServer::Available()) {
        std::fprintf(stderr, "pulseaudio, pactl, parec and setpriv are needed\n");
        return 1;
    }
    orv::test::TempDir dir;
    orv::Logger::Init(dir / "logs");
    const std::string tone = dir / "tone.wav";
    std::vector<float> samples(size_t(kToneSeconds * kRate));
    // A cosine: full level from its first frame, which marks the onset sharply.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::cos(2 * M_PI * 1000.0 * double(i) / kRate));
    if (!orv::test::WriteFloatWav(tone, kRate, 1, samples)) return 1;

    orv::test::PulseServer pulse;
    if (!pulse.Start()) {
        std::fprintf(stderr, "the PulseAudio server did not start:\n%s\n", pulse.Log().c_str());
        return 1;
    }
    orv::test::ScopedEnvironment env(pulse.Environment());
    if (!pulse.StartRecording()) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    orv::test::RecordingTimeline timeline(pulse.RecordingPath());

    auto& clock = orv::platform::CurrentClock();
    std::vector<uint64_t> plan;
    std::vector<uint32_t> usedMs;  // the mixer's latency figure when each start was armed
    {
        auto device = orv::platform::CreateSystemAudioDevice();
        if (!shift) device = std::make_unique<SilentLatencyDevice>(std::move(device));
        orv::TwoDeckPlayer player(std::move(device));
        if (!player.DeviceReady()) {
            std::fprintf(stderr, "the audio device did not open\n");
            return 1;
        }
        std::optional<orv::OutputWatch> watch;
        if (shift) watch.emplace(player, orv::platform::CreateOutputSinkMonitor());
        // Looks as the scheduler's loop takes them, until `untilTick`.
        auto runUntil = [&](uint64_t untilTick) {
            while (clock.TickMs() < untilTick) {
                if (watch) (void)watch->Check(true);
                // A tone reaching its end is no news; running dry or failing is.
                const std::string d = player.DrainDiagnostics();
                if (!d.empty() && d.find("reached end") == std::string::npos) std::printf("%s\n", d.c_str());
                clock.SleepMs(std::min<uint64_t>(kLookEveryMs, untilTick - clock.TickMs()));
            }
        };
        runUntil(clock.TickMs() + 3000);  // the stream settles, the latency is known
        orv::AudioCue cue;
        cue.durationMs = uint32_t(kToneSeconds * 1000);
        cue.hasDuration = true;
        uint64_t armAt = clock.TickMs();
        for (int i = 0; i < starts; ++i) {
            // 80 ms periods: a step of 1,013 ms moves each start 13 ms further into its period.
            armAt += kSpacingMs + 13;
            runUntil(armAt);
            const uint64_t due = clock.TickMs() + kArmAheadMs;
            if (!player.PlayOnFreeDeck(tone, cue, 0, due)) {
                std::fprintf(stderr, "start %d failed\n", i + 1);
                return 1;
            }
            plan.push_back(due);
            usedMs.push_back(player.OutputLatencyMs());
        }
        runUntil(clock.TickMs() + 1000);
    }
    // A null sink hands its monitor each block as it renders it; a card plays it only after the
    // sink's own latency, which the server's figure for our stream includes.
    const double sinkMs = pulse.SinkLatencyMs();
    timeline.Stop();
    pulse.StopRecording();

    const std::vector<float> recorded = pulse.Recorded();
    const auto zeroMs = timeline.FrameAtMs(0);
    if (!zeroMs) {
        std::fprintf(stderr, "nothing was recorded\n");
        return 1;
    }
    std::vector<double> errors;
    std::printf("latency shift %s\n", shift ? "on" : "off");
    for (size_t i = 0; i < plan.size(); ++i) {
        // From 250 ms before the tick to 500 ms after it.
        const double dueFrame = (double(plan[i]) - *zeroMs) * kRate / 1000;
        const size_t from = size_t(std::max(0.0, dueFrame - kRate / 4));
        const auto onset = orv::test::OnsetFrame(recorded, from, size_t(std::max(0.0, dueFrame + kRate / 2)), kOnsetLevel);
        if (!onset) {
            std::printf("start %2zu: not heard within -250..+500 ms of plan (latency %u ms when armed)\n", i + 1, usedMs[i]);
            continue;
        }
        const double errorMs = *timeline.FrameAtMs(double(*onset)) - double(plan[i]);
        errors.push_back(errorMs);
        std::printf("start %2zu: %+7.1f ms (latency %u ms when armed)\n", i + 1, errorMs, usedMs[i]);
    }
    if (errors.empty()) return 1;
    const auto [lo, hi] = std::minmax_element(errors.begin(), errors.end());
    const auto within = std::count_if(errors.begin(), errors.end(), [](double e) { return std::fabs(e) <= 20; });
    std::printf("heard %zu of %zu starts; error min %+.1f ms, median %+.1f ms, max %+.1f ms; %ld within +-20 ms\n",
                errors.size(), plan.size(), *lo, Median(errors), *hi, long(within));
    const auto atSpeaker = std::count_if(errors.begin(), errors.end(),
                                         [sinkMs](double e) { return std::fabs(e + sinkMs) <= 20; });
    std::printf("the sink's own latency %.1f ms: at a card's output, min %+.1f ms, median %+.1f ms, max %+.1f ms; "
                "%ld within +-20 ms\n",
                sinkMs, *lo + sinkMs, Median(errors) + sinkMs, *hi + sinkMs, long(atSpeaker));
    std::istringstream log(orv::test::ReadFileText(dir / "logs/Orvantis.log"));
    for (std::string line; std::getline(log, line);) {
        if (line.find("latency") != std::string::npos) std::printf("%s\n", line.c_str());
    }
    orv::Logger::Reset();
    return errors.size() == plan.size() ? 0 : 1;
}
