// A 200 MB download from orvantis-refserver on loopback: the transport against the curl
// command-line tool fetching the same file. Build everything first (the server binary
// comes from the same build folder), then run bench_download.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Paths.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "net/HttpTransport.h"

namespace {

// Decimal megabytes: 200,000,000 bytes, the figure both benchmarks report throughput from.
constexpr uint64_t kFileBytes = 200ull * 1000 * 1000;

// Built once and shared by both benchmarks. The server is declared last, so it is destroyed before
// the two folders it serves from.
struct Peer {
    Peer() {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        orv::EnsureDirectoryTree(folder / "media");
        std::FILE* f = std::fopen((folder / "media/big.bin").c_str(), "wb");
        // 200,000,000 is not a multiple of the 1,048,576-byte block: after 190 full blocks
        // (199,229,440 bytes), the min clamps the last write to 770,560 bytes. If the open fails,
        // the file is left unwritten.
        for (uint64_t done = 0; f && done < kFileBytes; done += block.size())
            std::fwrite(block.data(), 1, std::min<uint64_t>(block.size(), kFileBytes - done), f);
        if (f) std::fclose(f);
        // The server starts only once the file is complete on disk.
        server = std::make_unique<orv::test::RefServerProcess>(folder.path());
    }
    orv::test::TempDir folder;
    orv::test::TempDir out;
    std::unique_ptr<orv::test::RefServerProcess> server;
};

Peer& SharedPeer() {
    static Peer peer;
    return peer;
}

void BM_DownloadFile(benchmark::State& state) {
    Peer& peer = SharedPeer();
    // An empty base URL means the server process never came up, so the benchmark is skipped rather
    // than timed.
    if (peer.server->baseUrl().empty()) {
        state.SkipWithError("orvantis-refserver did not start");
        return;
    }
    const std::string url = peer.server->Url("/media/big.bin");
    const std::string target = peer.out / "transport.bin";
    for (auto _ : state) {
        if (!orv::DownloadFile(url, target, orv::kDownloadBudgetMs, UINT64_MAX).complete) {
            state.SkipWithError("download failed");
            return;
        }
    }
    // Iterations times 200 MB, so the report shows bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlCommandLine(benchmark::State& state) {
    Peer& peer = SharedPeer();
    if (peer.server->baseUrl().empty()) {
        state.SkipWithError("orvantis-refserver did not start");
        return;
    }
    // -s silences curl's progress output and -f makes it exit non-zero on an HTTP error status,
    // which the check below treats as failure.
    const std::string command =
        "curl -s -f -o '" + (peer.out / "curl.bin") + "' '" + peer.server->Url("/media/big.bin") + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Wall-clock time, since the work happens in the server, in curl's own process and on the loopback
// link.
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
