// Loading a day's schedule: a generated playlist of 5,000 items read from a real file.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>

#include "helpers/TempDir.h"
#include "schedule/Playlist.h"
#include "playout/Scheduler.h"

namespace {

constexpr int kItems = 5000;

// Shaped like the server's files: one ELEM per item, nested file and category elements.
std::string GeneratePlaylist(int items) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PLAYLIST date=\"2026-12-13\">\n";
    // Each item's folder in the File URL and its Category come from the same i % 3 pick, so item 4
    // is filed and categorised as Ad.
    const char* const categories[] = {"Music", "Ad", "Content"};
    for (int i = 0; i < items; ++i) {
        // Starts are 17,000 ms apart, and each item runs 180,000 ms, so items overlap; item 4999
        // starts at 84,983,000 ms, inside the 86,400,000 ms day.
        const unsigned start = static_cast<unsigned>(i) * 17000u;
        xml << "  <ELEM>\n"
            << "    <ID>" << 100000 + i << "</ID>\n"
            << "    <StartTime>" << start << "</StartTime>\n"
            << "    <PlanStartTime>" << start << "</PlanStartTime>\n"
            << "    <Runtime>180000</Runtime>\n"
            << "    <StopTime>" << start + 180000u << "</StopTime>\n"
            << "    <Media>\n"
            << "      <Title>Track number " << i << "</Title>\n"
            << "      <File>https://media.example/files/" << categories[i % 3] << "/track_" << i
            << ".mp3?token=abcdef0123456789</File>\n"
            << "      <Category>" << categories[i % 3] << "</Category>\n"
            << "    </Media>\n"
            << "  </ELEM>\n";
    }
    xml << "</PLAYLIST>\n";
    return xml.str();
}

struct PlaylistFile {
    orv::test::TempDir dir;
    std::string path = dir / "playlist_20261213.xml";
    size_t bytes = 0;
    PlaylistFile() {
        const std::string xml = GeneratePlaylist(kItems);
        bytes = xml.size();
        orv::test::WriteFile(path, xml);
    }
};

PlaylistFile& File() {
    // The function-local static builds the playlist and writes its file once, on first use,
    // outside any timed loop; both benchmarks then read that same file.
    static PlaylistFile file;
    return file;
}

void BM_LoadPlaylistXml(benchmark::State& state) {
    PlaylistFile& file = File();
    // One playlist object serves every iteration, so each load must leave exactly kItems items in
    // it for the check below to pass.
    orv::Playlist playlist;
    for (auto _ : state) {
        const bool ok = orv::LoadPlaylistXml(file.path, 20261213, playlist);
        benchmark::DoNotOptimize(ok);
        if (!ok || playlist.items.size() != kItems) state.SkipWithError("playlist did not load");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    // The byte count is the size of the generated string that was written to the file.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes));
    state.counters["file_bytes"] = static_cast<double>(file.bytes);
}
BENCHMARK(BM_LoadPlaylistXml)->Unit(benchmark::kMillisecond);

void BM_FindCurrentAndNext(benchmark::State& state) {
    orv::Playlist playlist;
    // The playlist is loaded once, before timing starts, and its result is not checked.
    orv::LoadPlaylistXml(File().path, 20261213, playlist);
    uint32_t now = 0;
    for (auto _ : state) {
        // Each step moves now forward 7,919,000 ms within a day of 86,400,000 ms, so lookups
        // spread across the schedule; the eleventh step wraps: 87,109,000 becomes 709,000.
        now = (now + 7919000u) % 86400000u;
        benchmark::DoNotOptimize(orv::Scheduler::FindCurrentIndex(playlist, now));
        benchmark::DoNotOptimize(orv::Scheduler::FindNextIndexAfter(playlist, now));
    }
}
BENCHMARK(BM_FindCurrentAndNext);

}  // namespace

BENCHMARK_MAIN();
