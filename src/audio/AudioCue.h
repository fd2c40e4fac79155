#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

class AudioDecoder;

// Duration and cue points of one audio file. Positions are milliseconds from the start of
// the file.
struct AudioCue {
    uint32_t durationMs = 0;
    uint32_t startThisMs = 0;
    uint32_t startNextMs = 0;
    uint32_t endMs = 0;
    uint32_t fadeInMs = 0;
    uint32_t fadeOutMs = 0;
    bool hasDuration = false;
    bool hasStartNext = false;
    bool hasEnd = false;
    // Not from the file's tag: the level the item plays at (its loudness gain), under its fades.
    float gainDb = 0.0f;

    bool operator==(const AudioCue&) const = default;
};

// Owner identifier of the ID3v2 PRIV frame that carries our cue values (12 ASCII characters).
inline constexpr std::string_view kCueOwnerId = "OrvantisCues";
// Files above this size are not scanned for a tag.
inline constexpr uint64_t kMaxCueScanBytes = 67108864;

// Named cue values read from a file (names compared byte for byte).
using CueValueTable = std::map<std::string, double, std::less<>>;

bool HasField(const CueValueTable& table, std::string_view name);
// 0.0 when absent.
double Field(const CueValueTable& table, std::string_view name);

uint32_t SyncSafeToInt(const unsigned char* bytes);

// Samples at 44,100 Hz to milliseconds, rounded; negative values give 0 and values beyond
// the 32-bit range (or not a number) saturate.
uint32_t CueSamplesToMs(double samples);

// The payload of the first PRIV frame of the file's ID3v2 tag whose owner is kCueOwnerId;
// false when there is none. `file` is the file's bytes from its start.
bool FindCueBlob(std::string_view file, std::string_view& payload);
// How many bytes from the start of a file of `fileSize` bytes FindCueBlob looks at, told from
// the file's first bytes `head`: the ID3v2 tag as its header sizes it, and a last frame that
// runs past it. More than head.size() when `head` is too short to tell.
uint64_t CueTagExtent(std::string_view head, uint64_t fileSize);
// The file's first bytes, enough that FindCueBlob finds in them what it finds in the whole file;
// false (and nothing) when the file cannot be read or is larger than kMaxCueScanBytes.
bool ReadCueTagBytes(const std::string& path, std::string& out);
// The values of a cue blob; empty when it is malformed.
CueValueTable ParseCueBlob(std::string_view payload);
// The cue of a file with the given bytes and measured duration (0 = unknown).
AudioCue CueFromFileBytes(std::string_view file, uint32_t durationMs);

// The decoded length in ms (truncated, low 32 bits), as LoadAudioCue measures it: nullopt when
// the file does not open as audio, 0 when its length is unknown.
std::optional<uint32_t> MeasureAudioDurationMs(const std::string& path);

// Measures the file's duration and reads its cue points. Never fails: problems are logged
// and leave defaults in place. With `opened`, the decoder that measured it is handed back
// there, open at the file's start, for a deck to play it without opening it again.
AudioCue LoadAudioCue(const std::string& path, std::unique_ptr<AudioDecoder>* opened = nullptr);

}  // namespace orv
