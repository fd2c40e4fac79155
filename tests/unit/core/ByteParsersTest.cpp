// Bytes at and above 0x80 through every parser that reads text or binary bytewise. `char` is
// signed on x86-64 and unsigned on arm64: a byte read as plain char would sign-extend on one of
// them and give another length, value or escape. These run on both (arm64 under an emulator).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioCue.h"
#include "audio/AudioCueWriter.h"
#include "core/Json.h"
#include "platform/Base64.h"
#include "platform/Sha256.h"
#include "platform/TextEncoding.h"
#include "schedule/XmlText.h"

namespace orv {
namespace {

std::string Shown(const std::optional<std::string>& value) { return value ? *value : "<none>"; }

// The cue values as "name=value;" in name order, names as UTF-8.
std::string CueValues(std::string_view blob) {
    std::string out;
    for (const auto& [name, value] : ParseCueBlob(blob)) out += name + "=" + std::to_string(value) + ";";
    return out;
}

TEST(ByteParsers, BytesAbove0x7F) {
    const std::string longName(200, 'N');  // its length byte is 0xC8
    struct Case {
        const char* what;
        std::function<std::string()> got;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The cue frame: name length bytes, Latin-1 names, negative integers, sync-safe sizes.
        {"cue name of 200 bytes", [&] { return CueValues(CueBlob({{longName, 7}})); }, longName + "=7.000000;"},
        {"cue name in Latin-1", [] { return CueValues(CueBlob({{"Caf\xE9", 1}})); }, "Caf\xC3\xA9=1.000000;"},
        {"cue integer with high bytes",
         [] { return CueValues(CueBlob({"StartThis"}, {CueIntValue(0, -123)})); }, "StartThis=-123.000000;"},
        {"cue integer whose low byte is above 0x7F",
         [] { return CueValues(CueBlob({"StartThis"}, {CueIntValue(0, 200)})); }, "StartThis=200.000000;"},
        {"cue record type 0x85 is skipped",
         [] { return CueValues(CueBlob({"StartThis"}, {{0, 0x85, 44100}, CueIntValue(0, 5)})); }, "StartThis=5.000000;"},
        {"sync-safe size of 0xFF bytes",
         [] {
             const unsigned char b[4] = {0x7F, 0xFF, 0x80, 0x81};
             return std::to_string(SyncSafeToInt(b));
         },
         std::to_string(0x7Fu << 21 | 0x7Fu << 14 | 0x00u << 7 | 0x01u)},
        {"cue of a version-3 frame sized 0x00 0x00 0x00 0x80",
         [] {
             const std::string blob = CueBlob({{"StartThis", 44100}});
             std::string data = std::string(kCueOwnerId) + '\0' + blob;
             data.resize(0x80, '\0');  // zero padding after the blob
             const std::string file = Id3Tag(3, Id3Frame("PRIV", data, 3)) + "audio";
             return std::to_string(CueFromFileBytes(file, 10000).startThisMs);
         },
         "1000"},
        // Text the player sends or reads.
        {"JSON keeps UTF-8", [] { return EscapeJson("Caf\xC3\xA9 \xE2\x82\xAC"); }, "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"JSON replaces a stray byte", [] { return EscapeJson("a\xFF" "b\x80"); }, "a\\ufffdb\\ufffd"},
        {"JSON escapes a control byte", [] { return EscapeJson("\x1F"); }, "\\u001F"},
        {"base64 of high bytes", [] { return platform::Base64Encode("\xFF\xFE\x80"); }, "//6A"},
        {"base64 back to high bytes", [] { return Shown(platform::Base64Decode("//6A", 16)); }, "\xFF\xFE\x80"},
        {"SHA-256 hex of a digest with high bytes", [] { return platform::Sha256Hex(*platform::Sha256Of("abc")); },
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"windows-1251 to UTF-8", [] { return Shown(platform::ConvertToUtf8("\xC0\xFF", "windows-1251")); },
         "\xD0\x90\xD1\x8F"},
        {"UTF-16LE to UTF-8", [] { return Shown(platform::ConvertToUtf8(std::string("\xE9\x00\xAC\x20", 4), "UTF-16LE")); },
         "\xC3\xA9\xE2\x82\xAC"},
        {"XML in UTF-8", [] { return Shown(XmlDocumentToUtf8("<a>\xC3\xA9</a>")); }, "<a>\xC3\xA9</a>"},
        {"XML declared Latin-1",
         [] { return Shown(XmlDocumentToUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>")); },
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>"},
        {"XML that is not UTF-8", [] { return Shown(XmlDocumentToUtf8("<a>\xE9</a>")); }, "<none>"},
        {"XML reference above 0x7F", [] { return Shown(DecodeXmlReferences("&#xE9;&#8364;")); }, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got(), c.expected);
    }
}

}  // namespace
}  // namespace orv
