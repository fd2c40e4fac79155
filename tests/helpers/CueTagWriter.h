#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds ID3v2 tags carrying cue blobs, byte for byte, for tests.
namespace orv::test {

struct CueRecord {
    uint32_t nameIndex = 0;
    uint8_t type = 2;  // 2 = int32, 5 = float
    uint32_t bits = 0;
};

CueRecord IntValue(uint32_t nameIndex, int32_t value);
CueRecord FloatValue(uint32_t nameIndex, float value);

// "cs02", the names, "cont", 18 filler bytes, the 11-byte records.
std::string CueBlob(const std::vector<std::string>& names, const std::vector<CueRecord>& records);
// A blob of named integer values, in order.
std::string CueBlob(const std::vector<std::pair<std::string, int32_t>>& values);

// A frame whose size field is sync-safe for version 4, big-endian otherwise.
std::string Id3Frame(const std::string& id, const std::string& data, int version);
std::string PrivFrame(const std::string& owner, const std::string& payload, int version);
// "ID3", version, revision 0, flags 0, sync-safe size of frames plus padding.
std::string Id3Tag(int version, const std::string& frames, size_t padding = 16);

std::string SyncSafe(uint32_t value);

}  // namespace orv::test
