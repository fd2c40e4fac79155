// The cache figures of the once-a-second status update: the full walk that every update used
// to make, against CacheUsage, which walks once and then follows the folders' change events.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Paths.h"
#include "SharedFixture.h"
#include "helpers/TempDir.h"
#include "media/CacheNames.h"
#include "media/CacheUsage.h"
#include "media/Downloader.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

struct DataDir {
    test::TempDir dir;
    AppConfig config;
};

void Write(const std::string& path, size_t bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        for (size_t i = 0; i < bytes; ++i) std::fputc('x', f);
        std::fclose(f);
    }
}

// Cache-named files over the three category folders, as downloads leave them: one in ten in
// a subfolder, one in twenty not audio; a log and a status file beside them.
std::unique_ptr<DataDir> MakeDataDir(int files) {
    auto d = std::make_unique<DataDir>();
    d->config.data_dir = d->dir / "data";
    d->config.media_dir = d->config.data_dir;
    d->config.cache_dir = CombinePath(d->config.data_dir, "cache");
    d->config.log_dir = CombinePath(d->config.data_dir, "logs");
    EnsureDirectoryTree(d->config.cache_dir);
    EnsureDirectoryTree(d->config.log_dir);
    Write(CombinePath(d->config.log_dir, "Orvantis.log"), 1000);
    Write(CombinePath(d->config.cache_dir, "runtime_status.ini"), 300);
    for (int i = 0; i < files; ++i) {
        std::string folder = d->config.CategoryDir(kMediaCategories[i % 3]);
        if (i % 10 == 0) folder = CombinePath(folder, "sub" + std::to_string(i % 7));
        EnsureDirectoryTree(folder);
        const std::string url =
            "http://server.example/media/track" + std::to_string(i) + (i % 20 == 0 ? ".jpg" : ".mp3");
        Write(CombinePath(folder, CacheFileNameFromUrl(url)), 1);
    }
    return d;
}

DataDir& Shared(int files) { return bench::SharedFixture<DataDir>(files, MakeDataDir); }

// What every update cost before: both walks in full.
void BM_FullWalk(benchmark::State& state) {
    const DataDir& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(WalkCacheFigures(d.config));
    state.SetComplexityN(state.range(0));
}

// The first call: the same walk, plus remembering every entry and watching every folder.
void BM_FirstCall(benchmark::State& state) {
    const DataDir& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CacheUsage usage(d.config);
        benchmark::DoNotOptimize(usage.Current());
    }
    state.SetComplexityN(state.range(0));
}

// An update when nothing changed since the last: one empty read of the event queue and a
// look at the four root folders.
void BM_CurrentNothingChanged(benchmark::State& state) {
    const DataDir& d = Shared(static_cast<int>(state.range(0)));
    CacheUsage usage(d.config);
    usage.Current();
    for (auto _ : state) benchmark::DoNotOptimize(usage.Current());
    state.counters["full_walks"] = static_cast<double>(usage.FullWalks());
    state.SetComplexityN(state.range(0));
}

// An update after a typical second of a busy player: a download written in a few blocks and
// then renamed into place, an older file deleted, the status file rewritten, a log line.
void BM_CurrentFewChanges(benchmark::State& state) {
    const DataDir& d = Shared(static_cast<int>(state.range(0)));
    const std::string music = d.config.CategoryDir("music");
    const std::string status = CombinePath(d.config.cache_dir, "runtime_status.ini");
    const std::string log = CombinePath(d.config.log_dir, "Orvantis.log");
    CacheUsage usage(d.config);
    usage.Current();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = CombinePath(music, "bench" + std::to_string(n % 2) + ".mp3");
        const std::string temp = name + ".download";
        if (FILE* f = std::fopen(temp.c_str(), "wb")) {
            for (int block = 0; block < 4; ++block) {
                std::fwrite(std::string(4096, 'a').data(), 1, 4096, f);
                std::fflush(f);
            }
            std::fclose(f);
        }
        fs::rename(temp, name);
        fs::remove(CombinePath(music, "bench" + std::to_string((n + 1) % 2) + ".mp3"));
        Write(status + ".tmp", 300);
        fs::rename(status + ".tmp", status);
        if (FILE* f = std::fopen(log.c_str(), "ab")) {
            std::fputs("a log line\n", f);
            std::fclose(f);
        }
        ++n;
        state.ResumeTiming();
        benchmark::DoNotOptimize(usage.Current());
    }
    state.counters["full_walks"] = static_cast<double>(usage.FullWalks());
    state.SetComplexityN(state.range(0));
}

#define CACHE_SIZES ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_FullWalk) CACHE_SIZES;
BENCHMARK(BM_FirstCall) CACHE_SIZES->Iterations(10);
BENCHMARK(BM_CurrentNothingChanged) CACHE_SIZES;
BENCHMARK(BM_CurrentFewChanges) CACHE_SIZES;

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
