// Cue loading on a 10 MB MP3 carrying a cue frame: the first load (decoder, packet scan, tag)
// and the repeated load of the unchanged file that the playout loop makes every second. And the
// first load of a 53 MB WAV, whose header alone gives the length: it reads the file's start only,
// so it should take about as long as a small file's.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/AudioCue.h"
#include "audio/AudioCueCache.h"
#include "audio/AudioCueWriter.h"
#include "audio/AudioDecoder.h"
#include "helpers/AudioFixtures.h"
#include "helpers/TempDir.h"

namespace {

struct BigFile {
    orv::test::TempDir dir;
    std::string path = dir / "big.mp3";
    BigFile() {
        const std::string plain = dir / "plain.mp3";
        // 260 s at 320 kbit/s: about 10 MB.
        orv::test::MakeToneFile(plain, 440, 260, 44100, 0.4, "-c:a libmp3lame -b:a 320k -id3v2_version 0");
        const std::string tag =
            orv::Id3Tag(3,
                        orv::Id3Frame("TIT2", std::string("\0Tone", 5), 3) +
                            orv::Id3PrivFrame(std::string(orv::kCueOwnerId),
                                              orv::CueBlob({{"StartThis", 22050}, {"FadeOut", 88200}}), 3),
                        1024);
        orv::test::WriteFile(path, tag + orv::test::ReadFileText(plain));
    }
};

const BigFile& File() {
    static const BigFile file;
    return file;
}

void BM_LoadAudioCue_Uncached(benchmark::State& state) {
    const std::string& path = File().path;
    for (auto _ : state) benchmark::DoNotOptimize(orv::LoadAudioCue(path));
}
BENCHMARK(BM_LoadAudioCue_Uncached)->Unit(benchmark::kMillisecond);

struct BigWav {
    orv::test::TempDir dir;
    std::string path = dir / "big.wav";
    BigWav() {
        // 140 s of 32-bit float stereo at 48 kHz: about 53 MB.
        std::vector<float> samples(size_t(140) * 48000 * 2, 0.25f);
        orv::test::WriteFloatWav(path, 48000, 2, samples);
    }
};

void BM_LoadAudioCue_LargeWav(benchmark::State& state) {
    static const BigWav file;
    for (auto _ : state) benchmark::DoNotOptimize(orv::LoadAudioCue(file.path));
}
BENCHMARK(BM_LoadAudioCue_LargeWav)->Unit(benchmark::kMillisecond);

void BM_LoadAudioCue_Repeated(benchmark::State& state) {
    const std::string& path = File().path;
    orv::AudioCueCache cache;
    cache.Load(path);
    for (auto _ : state) benchmark::DoNotOptimize(cache.Load(path));
}
BENCHMARK(BM_LoadAudioCue_Repeated)->Unit(benchmark::kMicrosecond);

// Part of the first load: opening the decoder, with its packet scan for the exact length.
void BM_DecoderOpenAndLength(benchmark::State& state) {
    const std::string& path = File().path;
    for (auto _ : state) {
        orv::AudioDecoder d;
        d.Open(path);
        uint64_t frames = 0;
        d.LengthInFrames(frames);
        benchmark::DoNotOptimize(frames);
    }
}
BENCHMARK(BM_DecoderOpenAndLength)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
