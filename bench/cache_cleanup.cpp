// Cache maintenance over a data directory of many files: the budget walk, the candidate
// listing of the budget pass, the unreferenced rule and the age rule, none of which delete
// anything here, so every iteration sees the same tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "SharedFixture.h"
#include "helpers/TempDir.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"

namespace orv {
namespace {

struct DataDir {
    test::TempDir dir;
    AppConfig config;
    Playlist today;     // references every audio file
    ExpectedPathSet all;
};

// The files are cache-named audio spread over the three category folders; one in ten sits in
// a subfolder, and one in twenty is not audio.
std::unique_ptr<DataDir> MakeDataDir(int files) {
    auto d = std::make_unique<DataDir>();
    d->config.data_dir = d->dir / "data";
    d->config.media_dir = d->config.data_dir;
    d->config.cache_dir = CombinePath(d->config.data_dir, "cache");
    d->config.log_dir = CombinePath(d->config.data_dir, "logs");
    d->config.audio_base_url = "http://server.example/media/";
    for (int i = 0; i < files; ++i) {
        const std::string category = kMediaCategories[i % 3];
        std::string folder = d->config.CategoryDir(category);
        if (i % 10 == 0) folder = CombinePath(folder, "sub" + std::to_string(i % 7));
        const std::string url = d->config.audio_base_url + "track" + std::to_string(i) + (i % 20 == 0 ? ".jpg" : ".mp3");
        const std::string path = CombinePath(folder, CacheFileNameFromUrl(url));
        EnsureDirectoryTree(folder);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputc('x', f);
            std::fclose(f);
        }
        PlaylistItem item;
        item.source = url;
        item.category = category;
        item.localPath = path;
        d->today.items.push_back(item);
        d->all.insert(ToLower(path));
    }
    return d;
}

DataDir& Shared(int files) { return bench::SharedFixture<DataDir>(files, MakeDataDir); }

// Under budget: one walk of the data directory, as every categorised download also makes.
void BM_BudgetWalk(benchmark::State& state) {
    DataDir& d = Shared(static_cast<int>(state.range(0)));
    AppConfig config = d.config;
    config.max_data_bytes = uint64_t{1} << 40;
    const Downloader downloader(config);
    for (auto _ : state) downloader.PruneDataDirToBudget(d.all);
    state.SetComplexityN(state.range(0));
}

// Over budget with every file still needed: the walk, the candidate listing with a set
// lookup per file, and the closing error line.
void BM_BudgetPassAllNeeded(benchmark::State& state) {
    DataDir& d = Shared(static_cast<int>(state.range(0)));
    AppConfig config = d.config;
    config.max_data_bytes = 1;
    const Downloader downloader(config);
    for (auto _ : state) downloader.PruneDataDirToBudget(d.all);
    state.SetComplexityN(state.range(0));
}

// The candidate list of a budget pass when nothing is needed: listing and sorting by age.
void BM_BudgetCandidatesSorted(benchmark::State& state) {
    DataDir& d = Shared(static_cast<int>(state.range(0)));
    const Downloader downloader(d.config);
    const ExpectedPathSet none;
    for (auto _ : state) {
        std::vector<CachedMediaFile> candidates;
        for (const char* category : kMediaCategories) {
            downloader.CollectUnusedAudio(d.config.CategoryDir(category), none, candidates);
        }
        std::sort(candidates.begin(), candidates.end(), [](const CachedMediaFile& a, const CachedMediaFile& b) {
            return a.lastWriteTime != b.lastWriteTime ? a.lastWriteTime < b.lastWriteTime : a.path < b.path;
        });
        benchmark::DoNotOptimize(candidates.data());
    }
    state.SetComplexityN(state.range(0));
}

// The cleanup after a refresh: the expected set from a playlist naming every file, the
// unreferenced rule over the three folders, then the budget walk.
void BM_CleanupUnreferenced(benchmark::State& state) {
    DataDir& d = Shared(static_cast<int>(state.range(0)));
    AppConfig config = d.config;
    config.max_data_bytes = uint64_t{1} << 40;
    Downloader downloader(config);
    const Playlist tomorrow;
    for (auto _ : state) downloader.CleanupUnreferencedAudio(d.today, tomorrow);
    state.SetComplexityN(state.range(0));
}

// The age rule with nothing old enough.
void BM_AgeRule(benchmark::State& state) {
    DataDir& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const char* category : kMediaCategories) CleanupUnusedMediaDir(d.config.CategoryDir(category), 0);
    }
    state.SetComplexityN(state.range(0));
}

#define CACHE_SIZES ->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity()
BENCHMARK(BM_BudgetWalk) CACHE_SIZES;
BENCHMARK(BM_BudgetPassAllNeeded) CACHE_SIZES;
BENCHMARK(BM_BudgetCandidatesSorted) CACHE_SIZES;
BENCHMARK(BM_CleanupUnreferenced) CACHE_SIZES;
BENCHMARK(BM_AgeRule) CACHE_SIZES;

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
