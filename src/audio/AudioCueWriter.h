#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes the cue frame that LoadAudioCue reads (AudioCue.h): the blob, the ID3v2 PRIV frame
// that carries it, and a whole file with its cue points set. For content tooling (the demo
// folder maker, taggers) and byte-exact test files. Logs nothing: callers report failures.
namespace orv {

// One 11-byte value record of a cue blob.
struct CueRecord {
    uint32_t nameIndex = 0;
    uint8_t type = 2;  // 2 = int32, 5 = float
    uint32_t bits = 0;
};

CueRecord CueIntValue(uint32_t nameIndex, int32_t value);
CueRecord CueFloatValue(uint32_t nameIndex, float value);

// "cs02", the names, "cont", 18 filler bytes, the 11-byte records.
std::string CueBlob(const std::vector<std::string>& names, const std::vector<CueRecord>& records);
// A blob of named integer values, in order.
std::string CueBlob(const std::vector<std::pair<std::string, int32_t>>& values);

// A frame whose size field is sync-safe for version 4, big-endian otherwise.
std::string Id3Frame(const std::string& id, const std::string& data, int version);
std::string Id3PrivFrame(const std::string& owner, const std::string& payload, int version);
// "ID3", version, revision 0, flags 0, sync-safe size of frames plus padding.
std::string Id3Tag(int version, const std::string& frames, size_t padding = 16);

// The four sync-safe bytes of a value below 2^28 (the inverse of SyncSafeToInt).
std::string SyncSafeBytes(uint32_t value);

// Cue points to store in a file, in milliseconds from its start, exactly as LoadAudioCue
// reports them back.
struct CueMarks {
    uint32_t fadeInMs = 0;     // where the fade-in ramp begins; 0 = none
    uint32_t startThisMs = 0;  // where the content starts and the fade-in ends
    uint32_t startNextMs = 0;  // where the next item should start; 0 = not stored (the duration)
    uint32_t fadeOutMs = 0;    // where the fade-out ramp begins; 0 = none
    uint32_t endMs = 0;        // where playback stops; 0 = the end of the file
};

// "" when the marks fit a file of `durationMs` (fade-in <= content start < end <= duration,
// start-next and fade-out between the content start and the end), else the reason.
std::string CheckCueMarks(const CueMarks& marks, uint32_t durationMs);

// The blob whose values give back `marks` on a file of `durationMs` (checked marks): no
// RollIn, so StartThis and FadeIn count from the file start; RollOut cuts the file to the end
// point, and StartNext and FadeOut count back from it. Values are samples at 44,100 Hz.
std::string CueBlobForMarks(const CueMarks& marks, uint32_t durationMs);

// The file's bytes with `blob` in the first frame of its ID3v2 tag: an existing version 3 or 4
// tag keeps its other frames and loses an earlier cue frame; a file without a tag gets a new
// version 4 tag. nullopt for a tag this writer does not rewrite (version 2, any header flag
// such as unsynchronisation or an extended header, or damaged).
std::optional<std::string> WithCueFrame(std::string_view file, std::string_view blob);

// Measures the file as LoadAudioCue does, checks the marks against its duration and rewrites
// the file in place (atomically) with them. False with the reason when it cannot.
bool WriteAudioCue(const std::string& path, const CueMarks& marks, std::string& reason);

}  // namespace orv
