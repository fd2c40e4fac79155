// libFuzzer target for the ID3v2 walk and the cue blob parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/AudioCue.h"
#include "playout/PlaylistTiming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first four bytes pick the measured duration, so that every branch of the
    // derivation is reachable; the rest is the file.
    uint32_t durationMs = 0;
    std::string_view file = bytes;
    if (size >= 4) {
        durationMs = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        file.remove_prefix(4);
    }
    orv::AudioCue cue = orv::CueFromFileBytes(file, durationMs);
    // The file's start that LoadAudioCue reads finds what the whole file gives.
    std::string_view head = file.substr(0, 16);
    for (int reads = 0; reads < 4; ++reads) {
        const uint64_t extent = orv::CueTagExtent(head, file.size());
        if (extent > file.size()) std::abort();
        if (extent <= head.size()) break;
        head = file.substr(0, size_t(extent));
    }
    if (orv::CueTagExtent(head, file.size()) > head.size()) std::abort();
    std::string_view fromWhole, fromHead;
    if (orv::FindCueBlob(file, fromWhole) != orv::FindCueBlob(head, fromHead) || fromWhole != fromHead) std::abort();
    // The blob parser on its own, on raw input.
    const orv::CueValueTable table = orv::ParseCueBlob(bytes);
    (void)table;
    orv::PlaylistItem item;
    item.plannedStartMs = durationMs;
    item.stopMs = durationMs ^ 0x5A5A5A5Au;
    item.durationMs = durationMs >> 3;
    orv::ApplyPlaylistTiming(item, cue);
    return 0;
}
