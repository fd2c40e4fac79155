// Mixing cost: two MP3 decks with both gain ramps active, decoding and resampling included.
// Each iteration renders one second of audio, so the time per iteration is the CPU cost of
// one second of playback (5 ms = 0.5% of one core).
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/AudioDecoder.h"
#include "audio/OutputMeter.h"
#include "audio/TwoDeckPlayer.h"
#include "helpers/AudioFixtures.h"
#include "helpers/ManualAudioDevice.h"
#include "helpers/TempDir.h"

namespace {

constexpr uint32_t kSeconds = 60;

struct Files {
    orv::test::TempDir dir;
    std::string a = dir / "a.mp3";
    std::string b = dir / "b.mp3";
    Files() {
        orv::test::MakeToneFile(a, 440, kSeconds, 44100, 0.4, "-c:a libmp3lame -b:a 192k");
        orv::test::MakeToneFile(b, 660, kSeconds, 44100, 0.4, "-c:a libmp3lame -b:a 192k");
    }
};

const Files& TestFiles() {
    static const Files files;
    return files;
}

// A cue whose fade-in and fade-out both span the whole file, so every frame computes both ramps.
orv::AudioCue RampsEverywhere() {
    orv::AudioCue cue;
    cue.durationMs = kSeconds * 1000;
    cue.hasDuration = true;
    cue.startThisMs = cue.durationMs;
    cue.hasEnd = true;
    cue.endMs = cue.durationMs;
    cue.fadeOutMs = 1;
    return cue;
}

void RenderSeconds(benchmark::State& state) {
    const Files& files = TestFiles();
    auto device = std::make_unique<orv::ManualAudioDevice>();
    orv::ManualAudioDevice* manual = device.get();
    orv::TwoDeckPlayer player(std::move(device));
    const orv::AudioCue cue = RampsEverywhere();
    uint32_t played = kSeconds;
    for (auto _ : state) {
        if (played + 1 >= kSeconds) {
            state.PauseTiming();
            player.StopAll();
            player.PlayOnFreeDeck(files.a, cue, 0);
            player.PlayOnFreeDeck(files.b, cue, 0);
            played = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(manual->Pull(48000));
        ++played;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 48000);
}

// Whole process: the decode threads and the mixing.
void BM_MixTwoMp3Decks_Process(benchmark::State& state) { RenderSeconds(state); }
BENCHMARK(BM_MixTwoMp3Decks_Process)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The pulling thread only: what the audio callback itself costs (copy, ramps, clamp).
void BM_MixTwoMp3Decks_CallbackThread(benchmark::State& state) { RenderSeconds(state); }
BENCHMARK(BM_MixTwoMp3Decks_CallbackThread)->Unit(benchmark::kMillisecond);

// The floor: decoding and resampling two MP3 files, nothing else.
void BM_DecodeTwoMp3(benchmark::State& state) {
    const Files& files = TestFiles();
    orv::AudioDecoder a, b;
    std::vector<float> buf(48000 * 2);
    uint32_t played = kSeconds;
    for (auto _ : state) {
        if (played + 1 >= kSeconds) {
            state.PauseTiming();
            a.Open(files.a);
            b.Open(files.b);
            played = 0;
            state.ResumeTiming();
        }
        uint64_t got = 0;
        a.Read(buf.data(), 48000, got);
        b.Read(buf.data(), 48000, got);
        benchmark::DoNotOptimize(buf.data());
        ++played;
    }
}
BENCHMARK(BM_DecodeTwoMp3)->Unit(benchmark::kMillisecond);

// The output meter alone over one second of a tone, fed in device periods as the callback
// feeds it (included in the callback figures above); compare with the callback thread's time.
void BM_OutputMeter(benchmark::State& state) {
    constexpr uint32_t kPeriod = orv::platform::AudioDevice::kPeriodFrames;
    std::vector<float> second(48000 * 2);
    for (size_t i = 0; i < second.size(); ++i) second[i] = 0.4f * float((i / 2) % 109) / 109.0f - 0.2f;
    orv::OutputMeter meter;
    for (auto _ : state) {
        for (uint32_t done = 0; done < 48000; done += kPeriod) {
            meter.Feed(second.data() + size_t(done) * 2, std::min<uint32_t>(kPeriod, 48000 - done), false, done);
        }
        benchmark::DoNotOptimize(meter.Read());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 48000);
}
BENCHMARK(BM_OutputMeter)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
