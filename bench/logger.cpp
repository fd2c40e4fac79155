// Cost of one log line: format, one append to "Orvantis.log" in a temporary folder.
#include <benchmark/benchmark.h>

#include "core/Logger.h"
#include "helpers/TempDir.h"

namespace {

const char kMessage[] = "Heartbeat sent: status=200, playing=track_1234.mp3, cache=1523 files, free=12.3 GB";

void BM_LoggerInfo(benchmark::State& state) {
    orv::test::TempDir dir;
    orv::Logger::Init(dir.path());
    for (auto _ : state) orv::Logger::Info(kMessage);
    state.SetItemsProcessed(state.iterations());
    orv::Logger::Reset();
}
BENCHMARK(BM_LoggerInfo);

// The same with the point password registered, as every role does after loading the configuration.
void BM_LoggerInfoWithSecret(benchmark::State& state) {
    orv::test::TempDir dir;
    orv::Logger::Init(dir.path());
    orv::Logger::AddSecret("7654321");
    for (auto _ : state) orv::Logger::Info(kMessage);
    state.SetItemsProcessed(state.iterations());
    orv::Logger::Reset();
}
BENCHMARK(BM_LoggerInfoWithSecret);

// Lines before Init are dropped: the floor of a call.
void BM_LoggerInfoDropped(benchmark::State& state) {
    orv::Logger::Reset();
    for (auto _ : state) orv::Logger::Info(kMessage);
}
BENCHMARK(BM_LoggerInfoDropped);

// Two threads appending to one file, as the scheduler and a download thread do.
void BM_LoggerInfoTwoThreads(benchmark::State& state) {
    static orv::test::TempDir* dir = nullptr;
    if (state.thread_index() == 0) {
        dir = new orv::test::TempDir;
        orv::Logger::Init(dir->path());
    }
    for (auto _ : state) orv::Logger::Info(kMessage);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        orv::Logger::Reset();
        delete dir;
        dir = nullptr;
    }
}
BENCHMARK(BM_LoggerInfoTwoThreads)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
