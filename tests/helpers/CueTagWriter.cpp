/*
 * Builds cue blobs and the ID3v2 frames and tags that carry them, byte for byte. A blob is the
 * "cs02" marker, a name count, length-prefixed names, "cont", filler and 11-byte records.
 * PrivFrame places a blob after an owner string, and Id3Tag puts a header in front of the joined
 * frames.
 */
#include "helpers/CueTagWriter.h"

#include <cstring>


namespace orv::test {

namespace {
void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutBe32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
}  // namespace

// The int32 keeps its bit pattern: -1 is stored as 0xFFFFFFFF.
CueRecord IntValue(uint32_t nameIndex, int32_t value) { return {nameIndex, 2, uint32_t(value)}; }

CueRecord FloatValue(uint32_t nameIndex, float value) {
    uint32_t bits;
    // Copies the float's bits unchanged, so 1.0f is stored as 0x3F800000.
    std::memcpy(&bits, &value, sizeof bits);
    return {nameIndex, 5, bits};
}

std::string CueBlob(const std::vector<std::string>& names, const std::vector<CueRecord>& records) {
    std::string b = "cs02";
    PutLe32(b, uint32_t(names.size()));
    for (const auto& n : names) {
        b.push_back(char(n.size()));
        b += n;
    }
    b += "cont";
    b += std::string(18, '\0');
    // Each record holds a 4-byte little-endian index, the type byte, a zero, the 4-byte bits and a
    // zero.
    for (const auto& r : records) {
        PutLe32(b, r.nameIndex);
        b.push_back(char(r.type));
        b.push_back('\0');
        PutLe32(b, r.bits);
        b.push_back('\0');
    }
    return b;
}

std::string CueBlob(const std::vector<std::pair<std::string, int32_t>>& values) {
    std::vector<std::string> names;
    std::vector<CueRecord> records;
    for (const auto& [name, value] : values) {
        // The index is read before the push, so it is the position of this value's name.
        records.push_back(IntValue(uint32_t(names.size()), value));
        names.push_back(name);
    }
    return CueBlob(names, records);
}

std::string SyncSafe(uint32_t v) {
    std::string s;
    // Seven bits per byte with the top bit clear: 300 becomes 00 00 02 2C.
    for (int shift : {21, 14, 7, 0}) s.push_back(char((v >> shift) & 0x7F));
    return s;
}

std::string Id3Frame(const std::string& id, const std::string& data, int version) {
    std::string f = id;
    if (version == 4) {
        f += SyncSafe(uint32_t(data.size()));
    } else {
        PutBe32(f, uint32_t(data.size()));
    }
    f += std::string(2, '\0');
    return f + data;
}

std::string PrivFrame(const std::string& owner, const std::string& payload, int version) {
    // A zero byte ends the owner string before the payload.
    return Id3Frame("PRIV", owner + std::string(1, '\0') + payload, version);
}

std::string Id3Tag(int version, const std::string& frames, size_t padding) {
    std::string t = "ID3";
    t.push_back(char(version));
    t.push_back('\0');
    t.push_back('\0');
    // The size leaves out the 10-byte header but counts the padding.
    t += SyncSafe(uint32_t(frames.size() + padding));
    return t + frames + std::string(padding, '\0');
}

}  // namespace orv::test
