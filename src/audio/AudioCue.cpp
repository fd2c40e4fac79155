/*
 * Reads an item's duration and its cue points, which are stored as sample counts at 44,100 Hz in
 * an ID3v2 PRIV frame. ReadCueTagBytes fetches only as many leading bytes as CueTagExtent says the
 * tag needs, and FindCueBlob walks the tag's frames to the one owned by kCueOwnerId. ParseCueBlob
 * turns that payload into named values, and CueFromFileBytes turns them into millisecond positions
 * against the measured duration. LoadAudioCue measures the file first, with a decoder it may hand
 * back.
 */
#include "audio/AudioCue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/AudioDecoder.h"
#include "audio/EngineLogTexts.h"
#include "core/Logger.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

uint32_t LittleEndian32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t BigEndian32(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One byte per character, bytes 0-255 being the same code points.
std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Bytes 0x80 and up become two UTF-8 bytes: 0xE9 gives 0xC0|0x03 = 0xC3, then
            // 0x80|0x29 = 0xA9.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The end point minus an offset counted back from it; a negative raw value means the end point.
uint32_t BackFromEnd(uint32_t end, double raw) {
    if (raw < 0) return end;
    const uint32_t ms = CueSamplesToMs(raw);
    // An offset longer than the end clamps to 0. With end 10000 ms, raw 44100 is 1000 ms back,
    // giving 9000; raw 882000 (20000 ms) gives 0.
    return ms <= end ? end - ms : 0;
}

}  // namespace

bool HasField(const CueValueTable& table, std::string_view name) { return table.find(name) != table.end(); }

double Field(const CueValueTable& table, std::string_view name) {
    const auto it = table.find(name);
    return it == table.end() ? 0.0 : it->second;
}

uint32_t SyncSafeToInt(const unsigned char* b) {
    // Seven bits per byte, with the high bits dropped: bytes 00 00 02 01 give 2<<7 | 1 = 257.
    return uint32_t(b[0] & 0x7F) << 21 | uint32_t(b[1] & 0x7F) << 14 | uint32_t(b[2] & 0x7F) << 7 | uint32_t(b[3] & 0x7F);
}

uint32_t CueSamplesToMs(double samples) {
    if (!(samples >= 0)) return 0;  // negative, or not a number
    // Rounds half up: 22 samples are 0.499 ms and give 0, 23 are 0.522 ms and give 1, and 44100
    // give 1000.
    const double ms = std::floor(samples * 1000.0 / 44100.0 + 0.5);
    if (ms >= 4294967295.0) return 4294967295u;
    return uint32_t(ms);
}

bool FindCueBlob(std::string_view file, std::string_view& payload) {
    const size_t size = file.size();
    if (size <= 9 || file.substr(0, 3) != "ID3") return false;
    const unsigned char* b = Bytes(file);
    const bool syncSafeFrames = b[3] == 4;
    const size_t limit = size_t(std::min<uint64_t>(uint64_t(SyncSafeToInt(b + 6)) + 10, size));
    size_t p = 10;
    while (p + 10 <= limit) {
        const unsigned char* h = b + p;
        // A frame ID of four zero bytes is padding, so no frames follow.
        if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0) return false;
        const uint32_t frameSize = syncSafeFrames ? SyncSafeToInt(h + 4) : BigEndian32(h + 4);
        // The size is checked against the file, not the tag end, so a last frame may run past the
        // tag; a zero size ends the walk.
        if (frameSize == 0 || frameSize > size - (p + 10)) return false;
        const size_t data = p + 10;
        const size_t end = data + frameSize;
        if (std::memcmp(h, "PRIV", 4) == 0) {
            const void* zero = std::memchr(b + data, 0, frameSize);
            if (zero) {
                const size_t z = size_t(static_cast<const unsigned char*>(zero) - b);
                // The owner text up to the first zero byte must equal kCueOwnerId and be followed
                // by at least one payload byte; otherwise later frames are tried.
                if (file.substr(data, z - data) == kCueOwnerId && z + 1 < end) {
                    payload = file.substr(z + 1, end - (z + 1));
                    return true;
                }
            }
        }
        p = end;
    }
    return false;
}

uint64_t CueTagExtent(std::string_view head, uint64_t fileSize) {
    constexpr uint64_t kHeaderBytes = 10;
    const uint64_t header = std::min(kHeaderBytes, fileSize);
    if (head.size() < header) return header;
    if (fileSize < kHeaderBytes || head.substr(0, 3) != "ID3") return header;
    const unsigned char* b = Bytes(head);
    const uint64_t limit = std::min<uint64_t>(uint64_t(SyncSafeToInt(b + 6)) + kHeaderBytes, fileSize);
    // A head shorter than the tag asks for the whole tag before any frame is walked.
    if (head.size() < limit) return limit;
    // The frame walk of FindCueBlob: only its last frame may end past the tag.
    const bool syncSafeFrames = b[3] == 4;
    for (uint64_t p = kHeaderBytes; p + 10 <= limit;) {
        const unsigned char* h = b + p;
        if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0) break;
        const uint32_t frameSize = syncSafeFrames ? SyncSafeToInt(h + 4) : BigEndian32(h + 4);
        if (frameSize == 0 || frameSize > fileSize - (p + 10)) break;
        p += 10 + uint64_t(frameSize);
        // A frame ending past the tag end makes its own end the extent: with limit 110, a frame at
        // 10 of size 150 gives 170.
        if (p > limit) return p;
    }
    return limit;
}

bool ReadCueTagBytes(const std::string& path, std::string& out) {
    // Most tags fit the first read; a larger one takes a second, and a last frame running past
    // it a third. A file that keeps changing meanwhile is given up on.
    uint64_t want = 65536;
    for (int reads = 0; reads < 4; ++reads) {
        auto head = platform::ReadFileHead(path, want);
        if (!head || head->fileSize > kMaxCueScanBytes) break;
        out = std::move(head->bytes);
        // Each read reports the file's size as it is now, and the extent is worked out again
        // against that size; a read that already holds the extent ends the loop.
        const uint64_t extent = CueTagExtent(out, head->fileSize);
        if (extent <= out.size()) return true;
        want = extent;
    }
    out.clear();
    return false;
}

CueValueTable ParseCueBlob(std::string_view payload) {
    const size_t size = payload.size();
    // The header is "cs02" and a little-endian name count at byte 4; names start at byte 8, each a
    // length byte followed by that many Latin-1 bytes.
    if (size < 12 || payload.substr(0, 4) != "cs02") return {};
    const unsigned char* b = Bytes(payload);
    const uint32_t count = LittleEndian32(b + 4);
    std::vector<std::string> names;
    size_t o = 8;
    // Every name takes at least its length byte, so the payload bounds the loop.
    for (uint32_t i = 0; i < count; ++i) {
        if (o >= size) return {};
        const size_t n = b[o];
        if (n > size - o - 1) return {};
        names.push_back(Latin1ToUtf8(payload.substr(o + 1, n)));
        o += 1 + n;
    }
    if (size - o < 4 || payload.substr(o, 4) != "cont") return {};
    size_t valuesEnd = size;
    // Values stop at a later "cont", searched from 9 bytes past this one, or else at the payload
    // end.
    if (o + 9 < size) {
        const size_t next = payload.find("cont", o + 9);
        if (next != std::string_view::npos) valuesEnd = next;
    }
    CueValueTable table;
    // Records start 22 bytes past the marker and are 11 bytes each: the name index at 0, the type
    // at 4, the value bits at 6.
    for (size_t r = o + 22; r + 11 <= valuesEnd; r += 11) {
        const uint32_t index = LittleEndian32(b + r);
        const unsigned char type = b[r + 4];
        // An index without a name, and any type other than 2 or 5, is skipped; a later record for
        // the same name overwrites an earlier one.
        if (index >= count) continue;
        const uint32_t bits = LittleEndian32(b + r + 6);
        if (type == 2) {
            table[names[index]] = double(int32_t(bits));
        } else if (type == 5) {
            float f;
            std::memcpy(&f, &bits, sizeof f);
            table[names[index]] = double(f);
        }
    }
    return table;
}

AudioCue CueFromFileBytes(std::string_view file, uint32_t durationMs) {
    AudioCue cue;
    cue.durationMs = durationMs;
    cue.hasDuration = durationMs != 0;
    std::string_view payload;
    if (!FindCueBlob(file, payload)) {
        // Without a cue frame, a known duration still sets start-next to that duration.
        if (cue.hasDuration) {
            cue.startNextMs = cue.durationMs;
            cue.hasStartNext = true;
        }
        return cue;
    }
    const CueValueTable t = ParseCueBlob(payload);
    // A malformed or valueless blob leaves only the duration set, with no start-next point.
    if (t.empty()) return cue;

    // RollIn moves StartThis and FadeIn later: RollIn 44100 and StartThis 22050 give 1000 + 500 =
    // 1500 ms.
    const uint32_t rollIn = HasField(t, "RollIn") ? CueSamplesToMs(Field(t, "RollIn")) : 0;
    if (HasField(t, "StartThis")) cue.startThisMs = CueSamplesToMs(Field(t, "StartThis")) + rollIn;
    if (HasField(t, "FadeIn")) cue.fadeInMs = CueSamplesToMs(Field(t, "FadeIn")) + rollIn;
    // The end-relative points need a duration, so without one only StartThis and FadeIn are set.
    if (cue.hasDuration) {
        uint32_t endRef = cue.durationMs;
        if (HasField(t, "RollOut")) {
            const uint32_t rollOut = CueSamplesToMs(Field(t, "RollOut"));
            // RollOut cuts the end: a duration of 180000 ms with RollOut 88200 (2000 ms) gives an
            // end of 178000. A RollOut longer than the file is ignored.
            if (rollOut <= cue.durationMs) endRef = cue.durationMs - rollOut;
        }
        cue.hasEnd = true;
        cue.endMs = endRef;
        if (HasField(t, "StartNext")) {
            cue.startNextMs = BackFromEnd(endRef, Field(t, "StartNext"));
            cue.hasStartNext = true;
        }
        if (HasField(t, "FadeOut")) cue.fadeOutMs = BackFromEnd(endRef, Field(t, "FadeOut"));
        if (!cue.hasStartNext) {
            cue.startNextMs = cue.durationMs;
            cue.hasStartNext = true;
        }
    }
    return cue;
}

namespace {
// The decoded length in ms of an open decoder (0 when unknown), as MeasureAudioDurationMs says.
uint32_t DurationMs(AudioDecoder& decoder) {
    uint64_t frames = 0;
    if (decoder.LengthInFrames(frames) != 0) return 0;
    const uint64_t rate = decoder.SampleRate() ? decoder.SampleRate() : 48000;
    // Truncates: 96047 frames at 48000 Hz give 2000 ms.
    return uint32_t(frames * 1000 / rate);
}
}  // namespace

std::optional<uint32_t> MeasureAudioDurationMs(const std::string& path) {
    AudioDecoder decoder;
    if (decoder.Open(path) != 0) return std::nullopt;
    return DurationMs(decoder);
}

AudioCue LoadAudioCue(const std::string& path, std::unique_ptr<AudioDecoder>* opened) {
    std::optional<uint32_t> measured;
    if (auto decoder = std::make_unique<AudioDecoder>(); decoder->Open(path) == 0) {
        measured = DurationMs(*decoder);
        // Handed over only after measuring. LengthInFrames counts an unknown length with a second
        // decoder, so nothing has been read from this one.
        if (opened) *opened = std::move(decoder);
    }
    if (!measured) Logger::Error(logtext::kDurationOpenFailed + path);
    const uint32_t durationMs = measured.value_or(0);
    std::string bytes;
    ReadCueTagBytes(path, bytes);  // nothing when unreadable: no cue points
    return CueFromFileBytes(bytes, durationMs);
}

}  // namespace orv
