/*
 * Encodes cue points into the blob and ID3v2 PRIV frame that AudioCue.cpp reads, and writes them
 * into a file. WriteAudioCue reads the file, measures its duration and checks the marks with
 * CheckCueMarks. It then turns the marks into sample counts with CueBlobForMarks, puts the blob
 * first in the tag with WithCueFrame (which drops any earlier cue frame through FramesWithoutCue)
 * and replaces the file atomically. The first failing step stops it and fills `reason`.
 */
#include "audio/AudioCueWriter.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "audio/AudioCue.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutBe32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t BigEndian32(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Milliseconds as samples at 44,100 Hz; CueSamplesToMs gives the same milliseconds back.
int32_t MsToCueSamples(uint32_t ms) { return int32_t(std::llround(double(ms) * 44.1)); }

std::string Ms(uint32_t ms) { return std::to_string(ms) + " ms"; }

// Frames of a version 3 or 4 tag body without our cue frame; nullopt when the body is damaged.
std::optional<std::string> FramesWithoutCue(std::string_view body, int version) {
    std::string kept;
    size_t p = 0;
    // A zero byte where a frame ID would be starts the padding, which is dropped.
    while (p + 10 <= body.size() && body[p] != '\0') {
        const unsigned char* h = Bytes(body) + p;
        for (int i = 0; i < 4; ++i) {
            // Each ID byte must be an uppercase letter or a digit, or the body counts as damaged.
            if (!std::isupper(h[i]) && !std::isdigit(h[i])) return std::nullopt;
        }
        const uint32_t size = version == 4 ? SyncSafeToInt(h + 4) : BigEndian32(h + 4);
        if (size > body.size() - p - 10) return std::nullopt;
        const std::string_view frame = body.substr(p, 10 + size);
        const std::string_view data = frame.substr(10);
        // Ours is a PRIV frame whose owner, up to its first zero byte, is kCueOwnerId; every other
        // frame is copied whole.
        const bool ours = frame.substr(0, 4) == "PRIV" && data.substr(0, data.find('\0')) == kCueOwnerId;
        if (!ours) kept += frame;
        p += 10 + size;
    }
    return kept;
}

}  // namespace

CueRecord CueIntValue(uint32_t nameIndex, int32_t value) { return {nameIndex, 2, uint32_t(value)}; }

CueRecord CueFloatValue(uint32_t nameIndex, float value) {
    uint32_t bits;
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
    // The 18 zero bytes put the first record 22 bytes past "cont", where ParseCueBlob starts
    // reading.
    b += std::string(18, '\0');
    for (const auto& r : records) {
        PutLe32(b, r.nameIndex);
        b.push_back(char(r.type));
        b.push_back('\0');
        PutLe32(b, r.bits);
        // Each record is 11 bytes: the index, the type, a zero byte, the value and a zero byte.
        b.push_back('\0');
    }
    return b;
}

std::string CueBlob(const std::vector<std::pair<std::string, int32_t>>& values) {
    std::vector<std::string> names;
    std::vector<CueRecord> records;
    for (const auto& [name, value] : values) {
        // Each name's index is its position, taken before the name is appended.
        records.push_back(CueIntValue(uint32_t(names.size()), value));
        names.push_back(name);
    }
    return CueBlob(names, records);
}

std::string SyncSafeBytes(uint32_t v) {
    std::string s;
    // Seven bits per byte with the high bit clear: 257 gives 00 00 02 01.
    for (int shift : {21, 14, 7, 0}) s.push_back(char((v >> shift) & 0x7F));
    return s;
}

std::string Id3Frame(const std::string& id, const std::string& data, int version) {
    std::string f = id;
    if (version == 4) {
        f += SyncSafeBytes(uint32_t(data.size()));
    } else {
        PutBe32(f, uint32_t(data.size()));
    }
    f += std::string(2, '\0');
    return f + data;
}

std::string Id3PrivFrame(const std::string& owner, const std::string& payload, int version) {
    return Id3Frame("PRIV", owner + std::string(1, '\0') + payload, version);
}

std::string Id3Tag(int version, const std::string& frames, size_t padding) {
    std::string t = "ID3";
    t.push_back(char(version));
    t.push_back('\0');
    t.push_back('\0');
    // The size counts frames and padding but not the 10-byte header; the zero padding reads as the
    // end of the frames.
    t += SyncSafeBytes(uint32_t(frames.size() + padding));
    return t + frames + std::string(padding, '\0');
}

std::string CheckCueMarks(const CueMarks& m, uint32_t durationMs) {
    if (durationMs == 0) return "the audio has no measurable duration";
    // An unset end point means the duration.
    const uint32_t end = m.endMs ? m.endMs : durationMs;
    if (end > durationMs) return "the end point (" + Ms(end) + ") lies beyond the duration (" + Ms(durationMs) + ")";
    if (m.startThisMs >= end) {
        return "the content start (" + Ms(m.startThisMs) + ") must lie before the end point (" + Ms(end) + ")";
    }
    if (m.fadeInMs > m.startThisMs) {
        return "the fade-in (" + Ms(m.fadeInMs) + ") must begin at or before the content start (" + Ms(m.startThisMs) +
               ")";
    }
    const auto between = [&](uint32_t ms, const char* what) -> std::string {
        // A value of 0 means unset and always passes.
        if (ms == 0 || (ms >= m.startThisMs && ms <= end)) return "";
        return std::string(what) + " (" + Ms(ms) + ") must lie between the content start (" + Ms(m.startThisMs) +
               ") and the end point (" + Ms(end) + ")";
    };
    if (std::string r = between(m.startNextMs, "the start-next point"); !r.empty()) return r;
    return between(m.fadeOutMs, "the fade-out");
}

std::string CueBlobForMarks(const CueMarks& m, uint32_t durationMs) {
    const uint32_t end = m.endMs ? m.endMs : durationMs;
    std::vector<std::pair<std::string, int32_t>> values;
    if (m.fadeInMs) values.emplace_back("FadeIn", MsToCueSamples(m.fadeInMs));
    values.emplace_back("StartThis", MsToCueSamples(m.startThisMs));
    // Start-next is stored back from the end: an end of 178000 ms and a start-next of 170000 ms
    // give 8000 ms, or 352800 samples, which BackFromEnd turns back into 170000.
    if (m.startNextMs) values.emplace_back("StartNext", MsToCueSamples(end - m.startNextMs));
    if (m.fadeOutMs) values.emplace_back("FadeOut", MsToCueSamples(end - m.fadeOutMs));
    // RollOut is what lies past the end point, so the reader's duration minus RollOut gives endMs
    // again.
    if (m.endMs) values.emplace_back("RollOut", MsToCueSamples(durationMs - m.endMs));
    return CueBlob(values);
}

std::optional<std::string> WithCueFrame(std::string_view file, std::string_view blob) {
    const std::string owner(kCueOwnerId);
    if (file.size() < 10 || file.substr(0, 3) != "ID3") {
        // A file without a tag gets a version 4 tag holding only the cue frame, placed ahead of
        // all its bytes.
        return Id3Tag(4, Id3PrivFrame(owner, std::string(blob), 4)) + std::string(file);
    }
    const int version = Bytes(file)[3];
    const unsigned char flags = Bytes(file)[5];
    if ((version != 3 && version != 4) || flags != 0) return std::nullopt;
    // The tag ends 10 header bytes past its stated size; a size beyond the file counts as damage.
    const uint64_t tagEnd = 10 + uint64_t(SyncSafeToInt(Bytes(file) + 6));
    if (tagEnd > file.size()) return std::nullopt;
    const auto kept = FramesWithoutCue(file.substr(10, tagEnd - 10), version);
    if (!kept) return std::nullopt;
    // The new cue frame goes first, the kept frames follow it, and fresh padding is added;
    // everything after the old tag stays as it was.
    return Id3Tag(version, Id3PrivFrame(owner, std::string(blob), version) + *kept) + std::string(file.substr(tagEnd));
}

bool WriteAudioCue(const std::string& path, const CueMarks& marks, std::string& reason) {
    const auto bytes = platform::ReadFile(path, kMaxCueScanBytes);
    if (!bytes) {
        reason = "cannot read " + path + " (missing, not a file, or over 64 MiB)";
        return false;
    }
    // Measured from the path as LoadAudioCue measures it, so the checks use the same duration the
    // reader will see.
    const std::optional<uint32_t> duration = MeasureAudioDurationMs(path);
    if (!duration) {
        reason = path + " does not open as audio";
        return false;
    }
    reason = CheckCueMarks(marks, *duration);
    if (!reason.empty()) {
        reason = path + ": " + reason;
        return false;
    }
    const auto tagged = WithCueFrame(*bytes, CueBlobForMarks(marks, *duration));
    if (!tagged) {
        reason = path + ": its ID3v2 tag is not one this writer rewrites (version 2, header flags, or damaged)";
        return false;
    }
    if (!platform::WriteFileAtomic(path, *tagged)) {
        reason = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace orv
