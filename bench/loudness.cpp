// The cost of measuring a file's loudness, per minute of audio: our analysis (decode at the
// player's rate, integrated loudness and sample peak; and with the true peak) against FFmpeg's
// ebur128 filter on the same file in the same run (its tool started once per iteration, which
// that figure includes). The goal: at most half FFmpeg's time for loudness and sample peak.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "audio/Loudness.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"

namespace {

struct Minute {
    orv::test::TempDir dir;
    std::string path = dir / "minute.mp3";
    Minute() {
        // A minute of stereo music-like sound at the CD rate, as the cache holds it.
        orv::test::RunFfmpeg(
            "-f lavfi -i \"aevalsrc='0.3*sin(2*PI*220*t)*exp(-3*mod(t,0.5))+0.1*sin(2*PI*660*t)|0.25*sin(2*PI*330*t)"
            "+0.05*sin(2*PI*1320*t)*exp(-2*mod(t,0.25))':s=44100:d=60\" -c:a libmp3lame -b:a 192k \"" + path + "\"");
    }
};

const Minute& File() {
    static const Minute file;
    return file;
}

void BM_Loudness_IntegratedAndSamplePeak(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(orv::AnalyseLoudness(File().path, false));
}
BENCHMARK(BM_Loudness_IntegratedAndSamplePeak)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Loudness_WithTruePeak(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(orv::AnalyseLoudness(File().path, true));
}
BENCHMARK(BM_Loudness_WithTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Loudness_FfmpegEbur128Filter(benchmark::State& state) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i \"" + File().path +
                            "\" -af ebur128=peak=sample -f null - 2>/dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_Loudness_FfmpegEbur128Filter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
