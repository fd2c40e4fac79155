// The rules of the update path that need no server: reading the command, the repeat guard, the
// version order, the payload checks, the pending request and the window's request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Paths.h"
#include "core/UtcTimestamp.h"
#include "helpers/ManualClock.h"
#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/Base64.h"
#include "platform/ExecutableFormat.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Sha256.h"
#include "platform/Signature.h"
#include "server/UpdateCommand.h"
#include "server/UpdateStatus.h"
#include "status/ProcessSignals.h"
#include "update/PendingUpdate.h"
#include "update/UpdateApply.h"
#include "update/UpdateManifest.h"
#include "update/UpdateStaging.h"
#include "update/UpdateTrust.h"

namespace orv {
namespace {

// A program of each CPU, made rather than read from /bin: under an emulator those are the build
// machine's programs, not this build's.
struct CpuCase {
    // Compared with platform::NativeArchitecture() by IsThisBuildsCpu, so for the row of this
    // build's CPU the two names must be spelled the same.
    const char* arch;  // as manifests name it
    std::string program;
};

// Each row pairs a manifest's CPU name with a program made by test::ElfProgramBytes for the
// machine number beside it; the tests below check that ExecutableArchitecture reads that number
// back as the name.
std::vector<CpuCase> CpuCases() {
    return {{"x86_64", test::ElfProgramBytes(0x3E)}, {"aarch64", test::ElfProgramBytes(0xB7)}};
}

bool IsThisBuildsCpu(const CpuCase& c) { return std::string(c.arch) == platform::NativeArchitecture(); }

// The program of this build's CPU.
std::string ProgramBytes() {
    for (const CpuCase& c : CpuCases()) {
        if (IsThisBuildsCpu(c)) return c.program;
    }
    // No row matched, so the test fails here and returns an empty program, which every later check
    // treats as no executable.
    ADD_FAILURE() << "no test program for " << platform::NativeArchitecture();
    return {};
}

// Reads the update fields from a server reply. Per the rows, updateUrl, windowsUpdateUrl and url
// are tried with an empty updateUrl falling through to url, and a command may sit under type,
// command or a commands array. The type names match case-sensitively, and immediate is set by
// urgent "true", installNow 1, updateMode "immediate" or the install_windows_player_update
// command, but not by applyNow false.
TEST(UpdateCommandTest, FieldsAndFallbacks) {
    struct Case {
        const char* reply;
        bool isCommand;
        const char* url;
        const char* version;
        const char* sha;
        bool immediate;
    };
    const Case cases[] = {
        {R"({"ok":true})", false, "", "", "", false},
        {R"({"type":"update_player","updateUrl":"http://a/x","updateVersion":"0.3","updateSha256":"AB"})", true,
         "http://a/x", "0.3", "AB", false},
        {R"({"type" : "update_windows_player", "windowsUpdateUrl":"http://b","version":"1"})", true, "http://b", "1",
         "", false},
        {R"({"command":"update_player","updateUrl":"","url":"http://c","sha256":"cd"})", true, "http://c", "", "cd",
         false},
        {R"({"commands":[{"command":"update_windows_player","url":"u"}]})", true, "u", "", "", false},
        {R"({"type":"update_player"})", true, "", "", "", false},
        {R"({"type":"update_player","url":"u","urgent":"true"})", true, "u", "", "", true},
        {R"({"type":"update_player","url":"u","applyNow":false})", true, "u", "", "", false},
        {R"({"type":"update_player","url":"u","installNow":1})", true, "u", "", "", true},
        {R"({"type":"update_player","url":"u","updateMode":"immediate"})", true, "u", "", "", true},
        {R"({"type":"update_player","url":"u","command":"install_windows_player_update"})", true, "u", "", "", true},
        {R"({"type":"Update_Player","url":"u"})", false, "", "", "", false},
    };
    // SCOPED_TRACE prints the reply on failure, so a broken row is named without a case index.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto command = ReadUpdateCommand(c.reply);
        // ASSERT, not EXPECT: when the reply is wrongly read as no command, the field checks below
        // would dereference an empty optional.
        ASSERT_EQ(command.has_value(), c.isCommand);
        if (!command) continue;
        EXPECT_EQ(command->url, c.url);
        EXPECT_EQ(command->version, c.version);
        EXPECT_EQ(command->sha256, c.sha);
        EXPECT_EQ(command->immediate, c.immediate);
    }
}

// The JSON escape \/ in the signature must come out as a plain slash, or the base64 signature
// would not decode.
TEST(UpdateCommandTest, SignatureWithEscapedSlashes) {
    const auto command = ReadUpdateCommand(R"({"type":"update_player","url":"u","updateSignature":"ab\/c+=="})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->signature, "ab/c+==");
}

// Drops spaces and dashes and lowercases the rest, so "  AB-CD ef 01 " becomes "abcdef01", and a
// hash from any server format compares with Sha256Hex output.
TEST(UpdateCommandTest, NormalizeHash) {
    EXPECT_EQ(NormalizeHash("  AB-CD ef 01 "), "abcdef01");
    EXPECT_EQ(NormalizeHash(""), "");
}

// The guard remembers only the last version admitted and when. A repeat of that version is refused
// until a full 3,600,000 ms have passed since it was admitted.
TEST(UpdateCommandTest, RepeatGuardActsOncePerHourAndVersion) {
    UpdateCommandGuard guard;
    EXPECT_TRUE(guard.Admit("0.3", 1000));
    // 1 ms short of an hour after the admission at 1000, so refused.
    EXPECT_FALSE(guard.Admit("0.3", 1000 + 3599999));
    // Exactly an hour later: the bound is inclusive, so admitted, and this becomes the new start.
    EXPECT_TRUE(guard.Admit("0.3", 1000 + 3600000));
    EXPECT_TRUE(guard.Admit("0.4", 1000 + 3600001));
    // Only 2 ms after 0.3 was last admitted, yet admitted, because 0.4 replaced the remembered
    // version.
    EXPECT_TRUE(guard.Admit("0.3", 1000 + 3600002));  // another version came between
}

TEST(VersionOrderTest, Table) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"0.2.36", "0.2.35-rc.5", 1},    {"0.2.35-rc.6", "0.2.35-rc.5", 1}, {"0.2.35", "0.2.35-rc.5", -1},
        {"0.10", "0.9", 1},              {"0.2.35-RC.5", "0.2.35-rc.5", 0}, {"v1", "v1", 0},
        {"", "", 0},                     {"1.0", "1.0.0", 0},               {"007", "7", 0},
        {"1.0.0.1", "1.0", 1},           {"0.3", "0.3.0.0", 0},             {"0.2.35.0", "0.2.35-rc.5", -1},
        {"99999999999999999999", "1", 1}, {"1.b", "1.a", 1},                {"1..2", "1.2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = CompareVersions(c.a, c.b);
        // Reduces any positive or negative result to 1 or -1, so only the sign is held to the
        // table, not a magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// IsNativeExecutable takes only an ELF program of this machine's CPU.
TEST(ExecutableFormatTest, OnlyProgramsForThisMachine) {
    const std::string program = ProgramBytes();
    ASSERT_TRUE(platform::IsNativeExecutable(program));
    std::string otherWidth = program;
    // Byte 4 flipped between 1 and 2 gives the same program with the other word size.
    otherWidth[4] = static_cast<char>(otherWidth[4] == 2 ? 1 : 2);
    std::string object = program;
    object[16] = 1;  // ET_REL
    // A Windows-style header padded out, so it fails on its format rather than on its length.
    const std::string windows = "MZ\x90\x00" + std::string(200, '\0');
    // Two short inputs: 20 bytes of a real program and nothing at all, both refused.
    for (const std::string& bad : {otherWidth, object, windows, program.substr(0, 20), std::string()}) {
        EXPECT_FALSE(platform::IsNativeExecutable(bad));
    }
    // What names no CPU a player runs on is signed for none: the other word size of a CPU, an
    // object file, a big-endian header (every such CPU is little-endian), a short header.
    std::string bigEndian = test::ElfProgramBytes(0);
    // The big-endian copy starts from machine number 0, which names no CPU read either way.
    bigEndian[5] = 2;  // ELFDATA2MSB
    // 0xB7 is the number the aarch64 row uses. Put in byte 19, it names that CPU only if the
    // header is read in the big-endian order byte 5 declares; the check below shows it is still
    // refused.
    bigEndian[19] = static_cast<char>(0xB7);
    // Here the short header is 63 bytes, one under a full 64-bit header, so ExecutableArchitecture
    // must reject a header cut by a single byte.
    for (const std::string& none : {otherWidth, object, bigEndian, windows, program.substr(0, 63), std::string()}) {
        EXPECT_EQ(platform::ExecutableArchitecture(none), "");
    }
    EXPECT_FALSE(platform::IsNativeExecutable(bigEndian));
    // A machine number that is in no row maps to no name.
    EXPECT_EQ(platform::ExecutableArchitecture(test::ElfProgramBytes(0x1234)), "");
}

// An x86-64 player takes x86-64 payloads and manifests and refuses arm64 ones, and an arm64
// player the other way round; which row is this machine's depends on the build.
TEST(ExecutableFormatTest, PayloadsOfEitherCpu) {
    // A fresh key pair per run; value() throws if generation fails, which fails the test.
    const auto keys = platform::GenerateEd25519KeyPair().value();
    UpdateTrust trust;
    trust.publicKeyPem = keys.publicPem;
    const int64_t now = *ParseUtcStamp("2026-12-14T10:00:00Z");
    bool sawThisCpu = false;
    for (const CpuCase& c : CpuCases()) {
        SCOPED_TRACE(c.arch);
        const bool native = IsThisBuildsCpu(c);
        sawThisCpu = sawThisCpu || native;
        // The hash of the exact bytes, so the payload check below can only fail on CPU, never on
        // the hash.
        const std::string hash = platform::Sha256Hex(*platform::Sha256Of(c.program));
        EXPECT_EQ(platform::ExecutableArchitecture(c.program), c.arch);
        EXPECT_EQ(platform::IsNativeExecutable(c.program), native);
        // Argument order as the rows below use it: the downloaded bytes' hash and size, the bytes,
        // then the hash and length the manifest announced. A foreign program passes the hash and
        // length match and still fails as NotExecutable.
        EXPECT_EQ(CheckPayload(hash, c.program.size(), c.program, hash, c.program.size()),
                  native ? PayloadVerdict::Ok : PayloadVerdict::NotExecutable);

        UpdateManifest m;
        m.product = kUpdateProduct;
        m.arch = c.arch;
        m.channel = kUpdateChannel;
        m.version = "9.0";
        m.sha256 = hash;
        m.length = c.program.size();
        m.issuedAtMs = now;
        m.expiresAtMs = now + 3600000;
        const std::string text = ManifestText(m);
        // The manifest is signed over its exact text, so any field changed after signing must fail
        // the signature check.
        const std::string manifest = EncodeSignedManifest(text, platform::SignEd25519(keys.privatePem, text).value());
        // Empty history, the running version, and the last argument true, which makes expiry
        // count. The manifest is valid for an hour from now, so the CPU is the only thing that can
        // differ between rows.
        EXPECT_EQ(CheckSignedManifest(manifest, trust, {}, kPlayerVersion, now, true).verdict,
                  native ? ManifestVerdict::Ok : ManifestVerdict::WrongArchitecture);
    }
    // Guards against a build whose CPU has no row, where every check above would pass by expecting
    // a refusal.
    EXPECT_TRUE(sawThisCpu) << "this build's CPU " << platform::NativeArchitecture() << " is in no row";
}

// Each test gets its own key pair, with a trust holding the public half, and a program of this
// machine to hash and sign.
class PayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto keys = platform::GenerateEd25519KeyPair();
        // ASSERT in SetUp stops the test body from running with an empty key.
        ASSERT_TRUE(keys);
        privateKey = keys->privatePem;
        trust.publicKeyPem = keys->publicPem;
    }
    // Returns the signature base64-encoded.
    std::string Sign(const std::string& bytes) const {
        return platform::Base64Encode(platform::SignEd25519(privateKey, bytes).value());
    }
    static std::string Hash(const std::string& bytes) { return platform::Sha256Hex(*platform::Sha256Of(bytes)); }

    std::string privateKey;
    UpdateTrust trust;
    // Computed once per fixture at member initialisation; if no CPU row matches, it is empty and
    // ProgramBytes has already failed the test.
    const std::string program = ProgramBytes();
};

// CheckPayload's verdict for the downloaded bytes against the hash and length a manifest
// announced.
TEST_F(PayloadTest, PayloadAgainstItsManifest) {
    std::string upperDashed;
    // Builds the same hash as eight 8-character groups joined by dashes (no dash after the last at
    // i = 56), then uppercases it, to show that the announced hash is normalized before comparing.
    for (size_t i = 0; i < 64; i += 8) upperDashed += Hash(program).substr(i, 8) + (i < 56 ? "-" : "");
    for (char& c : upperDashed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string text = "#!/bin/sh\necho hi\n";
    struct Case {
        const char* what;
        std::string bytes, sha;
        uint64_t length;
        PayloadVerdict verdict;
    };
    // A wrong length reports Sha256Mismatch like a wrong hash. An empty announced hash never
    // matches. A script whose hash and length match still fails as NotExecutable, so the format
    // check runs on bytes that passed the hash.
    const Case cases[] = {
        {"the program named", program, Hash(program), program.size(), PayloadVerdict::Ok},
        {"hash in capitals with dashes", program, upperDashed, program.size(), PayloadVerdict::Ok},
        {"no hash", program, "", program.size(), PayloadVerdict::Sha256Mismatch},
        {"other hash", program, Hash(text), program.size(), PayloadVerdict::Sha256Mismatch},
        {"other length", program, Hash(program), program.size() + 1, PayloadVerdict::Sha256Mismatch},
        {"a script", text, Hash(text), text.size(), PayloadVerdict::NotExecutable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckPayload(Hash(c.bytes), c.bytes.size(), c.bytes, c.sha, c.length), c.verdict);
    }
}

// Every refusal of a manifest, each with the one field (or signature) that makes it wrong.
TEST_F(PayloadTest, ManifestVerdicts) {
    // A fixed instant, so issue and expiry times are exact offsets from it.
    const int64_t now = *ParseUtcStamp("2026-12-14T10:00:00Z");
    UpdateManifest good;
    good.product = kUpdateProduct;
    good.arch = platform::NativeArchitecture();
    good.channel = kUpdateChannel;
    good.version = "0.3.1";
    good.sha256 = Hash(program);
    good.length = program.size();
    good.issuedAtMs = now - 3600000;
    good.expiresAtMs = now + 3600000;
    // Signs a manifest's exact text with the fixture's key, giving a manifest that differs from
    // another only in its fields.
    const auto signedText = [&](const UpdateManifest& m) {
        const std::string text = ManifestText(m);
        return EncodeSignedManifest(text, platform::SignEd25519(privateKey, text).value());
    };
    // Copies the good manifest, applies one change and signs the result, so each refusal below
    // comes from the signed content itself, not from a broken signature.
    const auto with = [&](auto change) {
        UpdateManifest m = good;
        change(m);
        return signedText(m);
    };
    // A second key pair whose signatures the fixture's trust must refuse.
    const auto other = platform::GenerateEd25519KeyPair().value();
    const std::string goodText = ManifestText(good);
    // The history makes 0.3.0 the mark a new version must beat, and lists one payload hash that
    // was rolled back.
    InstallHistory history;
    history.highestVersion = "0.3.0";
    history.rolledBackHashes = {Hash("an earlier payload that failed")};
    // Same trust with the key removed: with nothing to verify against, a correct signature is
    // refused.
    UpdateTrust keyless = trust;
    keyless.publicKeyPem.clear();

    struct Case {
        const char* what;
        std::string manifest;
        ManifestVerdict verdict;
        const char* status;
        // Left null for most rows, which then use the fixture's trust.
        const UpdateTrust* trust = nullptr;
    };
    // The malformed rows fail as Invalid even though their signature part is just "x", so the text
    // is parsed before any signature is checked.
    const Case cases[] = {
        {"good", signedText(good), ManifestVerdict::Ok, ""},
        {"none (an older server)", "", ManifestVerdict::Missing, "manifest_missing"},
        {"not base64", "!!.!!", ManifestVerdict::Invalid, "manifest_invalid"},
        {"no header", EncodeSignedManifest("product=orvantis\n", "x"), ManifestVerdict::Invalid, "manifest_invalid"},
        {"a key twice", EncodeSignedManifest(goodText + "version=9\n", "x"), ManifestVerdict::Invalid, "manifest_invalid"},
        {"unsigned", platform::Base64Encode(goodText) + ".", ManifestVerdict::SignatureInvalid, "signature_invalid"},
        {"signed by another key", EncodeSignedManifest(goodText, platform::SignEd25519(other.privatePem, goodText).value()),
         ManifestVerdict::SignatureInvalid, "signature_invalid"},
        {"changed after signing",
         EncodeSignedManifest(ManifestText([&] { UpdateManifest m = good; m.version = "9.9.9"; return m; }()),
                              platform::SignEd25519(privateKey, goodText).value()),
         ManifestVerdict::SignatureInvalid, "signature_invalid"},
        {"no trusted key", signedText(good), ManifestVerdict::SignatureInvalid, "signature_invalid", &keyless},
        {"another product", with([](UpdateManifest& m) { m.product = "another"; }), ManifestVerdict::WrongProduct,
         "wrong_product"},
        {"another CPU", with([](UpdateManifest& m) { m.arch = m.arch == "x86_64" ? "aarch64" : "x86_64"; }),
         ManifestVerdict::WrongArchitecture, "wrong_architecture"},
        {"another channel", with([](UpdateManifest& m) { m.channel = "beta"; }), ManifestVerdict::WrongChannel,
         "wrong_channel"},
        {"expired", with([&](UpdateManifest& m) { m.expiresAtMs = now; }), ManifestVerdict::Expired, "expired"},
        {"rolled back before, under a new version",
         with([&](UpdateManifest& m) {
             // 0.4 is newer than 0.3.0, so only the rolled-back hash can refuse it.
             m.version = "0.4";
             m.sha256 = history.rolledBackHashes[0];
         }),
         ManifestVerdict::RolledBackBefore, "rolled_back_before"},
        {"the highest installed again", with([](UpdateManifest& m) { m.version = "0.3.0"; }), ManifestVerdict::NotNewer,
         "not_newer"},
        {"older than the highest installed", with([](UpdateManifest& m) { m.version = "0.2.99"; }),
         ManifestVerdict::NotNewer, "not_newer"},
        {"older than the running program", with([](UpdateManifest& m) { m.version = "0.0.1"; }),
         ManifestVerdict::NotNewer, "not_newer"},
        {"too large", with([](UpdateManifest& m) { m.length = kMaxPayloadBytes + 1; }), ManifestVerdict::TooLarge,
         "too_large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is true, so expiry is checked. An expiry equal to now is already
        // expired, as the expired row shows.
        const ManifestCheck check =
            CheckSignedManifest(c.manifest, c.trust ? *c.trust : trust, history, kPlayerVersion, now, true);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_STREQ(ManifestVerdictStatus(c.verdict), c.status);
    }
    // A clock far behind (no battery, no time yet) is told apart from an expired manifest; a day
    // ahead is still taken as clocks that differ.
    const std::string issuedAhead = with([&](UpdateManifest& m) {
        // Issued one second past the allowed lag, with an expiry later than that, so only the
        // clock check can refuse it.
        m.issuedAtMs = now + kMaxClockLagMs + 1000;
        m.expiresAtMs = m.issuedAtMs + 3600000;
    });
    EXPECT_EQ(CheckSignedManifest(issuedAhead, trust, history, kPlayerVersion, now, true).verdict,
              ManifestVerdict::ClockBehind);
    EXPECT_STREQ(ManifestVerdictStatus(ManifestVerdict::ClockBehind), "clock_behind");
    // Exactly at the lag, so the bound is inclusive.
    const std::string dayAhead = with([&](UpdateManifest& m) { m.issuedAtMs = now + kMaxClockLagMs; });
    EXPECT_EQ(CheckSignedManifest(dayAhead, trust, history, kPlayerVersion, now, true).verdict, ManifestVerdict::Ok);
    // The updater does not refuse for expiry: a deferred update may wait for the window for weeks.
    const std::string expired = with([&](UpdateManifest& m) { m.expiresAtMs = now; });
    EXPECT_EQ(CheckSignedManifest(expired, trust, history, kPlayerVersion, now, false).verdict, ManifestVerdict::Ok);
    // Read back as written.
    const auto parsed = ParseManifestText(goodText);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(ManifestText(*parsed), goodText);
}

// Only plain release numbers are signed and read: a letter or a suffix would rank above every
// later release and, once installed, refuse them all as not newer.
TEST_F(PayloadTest, ManifestVersionsAreReleaseNumbers) {
    // Every field but the version is valid, so whether the manifest is read depends on the version
    // alone.
    UpdateManifest m;
    m.product = kUpdateProduct;
    m.arch = platform::NativeArchitecture();
    m.channel = kUpdateChannel;
    m.sha256 = Hash(program);
    m.length = program.size();
    m.issuedAtMs = *ParseUtcStamp("2026-12-14T10:00:00Z");
    m.expiresAtMs = m.issuedAtMs + 3600000;
    struct Case {
        const char* version;
        bool read;
    };
    // Per the rows: one to four dot-separated parts, digits only, each part up to 9 digits
    // (123456789 read, 1234567890 not), and no empty part, prefix, suffix, spaces or commas.
    const Case cases[] = {
        {"0.2.36", true},      {"1", true},          {"1.2.3.4", true},     {"123456789.0", true},
        {"v0.2.30", false},    {"beta", false},      {"0.3.0-rc1", false},  {"1.2.3.4.5", false},
        {"1234567890", false}, {"1..2", false},      {".1", false},         {"1.", false},
        {"", false},           {" 1.0", false},      {"1.0 ", false},       {"1,0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        m.version = c.version;
        // Both checks must agree: IsReleaseVersion alone, and ParseManifestText, which refuses a
        // manifest whose version it rejects.
        EXPECT_EQ(IsReleaseVersion(c.version), c.read);
        EXPECT_EQ(ParseManifestText(ManifestText(m)).has_value(), c.read);
    }
}

// ParseUtcStamp takes only days that exist: 2028 and 2000 are leap years, 2027 and 1900 are not,
// and 31 days in February or April, month 13 or hour 24 are refused.
TEST(UtcStampTest, OnlyRealCalendarDates) {
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {"2028-02-29T00:00:00Z", true},  {"2000-02-29T12:00:00Z", true},  {"2026-12-31T23:59:59Z", true},
        {"2027-02-29T00:00:00Z", false}, {"1900-02-29T00:00:00Z", false}, {"2026-02-31T00:00:00Z", false},
        {"2026-04-31T00:00:00Z", false}, {"2026-13-01T00:00:00Z", false}, {"2026-12-14T24:00:00Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ms = ParseUtcStamp(c.text);
        ASSERT_EQ(ms.has_value(), c.read);
        if (ms) {
            // A stamp that is read formats back to the same text.
            EXPECT_EQ(UtcTimestampSeconds(*ms), c.text);
        }
    }
}

// Sized for a shop line of about 8 KiB/s: two minutes, and a second per 8 KiB announced.
TEST(UpdateDownloadTest, DeadlineFitsASlowLine) {
    const struct {
        uint64_t length;
        uint64_t ms;
    } cases[] = {{0, 120000}, {8191, 120000}, {8192, 121000}, {64ull << 20, 120000 + 8192000}};
    // The length is printed on failure because the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(UpdateDownloadBudgetMs(c.length), c.ms) << c.length;
}

// The history in the updates folder keeps the highest version recorded and a bounded list of
// rolled-back hashes.
TEST(InstallHistoryTest, HighestVersionAndRolledBackHashesAreKept) {
    test::TempDir dir;
    const std::string updates = dir / "updates";
    // An owner-only folder, as the functions here need one of their owner's alone.
    ASSERT_TRUE(platform::MakeOwnerOnlyDirectory(updates));
    EXPECT_TRUE(RecordInstalledVersion(updates, "0.3.0"));
    EXPECT_TRUE(RecordInstalledVersion(updates, "0.2.9"));  // a lower one never lowers the mark
    // Records kMaxRolledBackHashes + 1 hashes, one more than fit, to show the oldest is dropped
    // and the newest kept last.
    for (size_t i = 0; i <= kMaxRolledBackHashes; ++i) {
        EXPECT_TRUE(RecordRolledBackHash(updates, platform::Sha256Hex(*platform::Sha256Of(std::to_string(i)))));
    }
    const InstallHistory history = ReadInstallHistory(updates);
    EXPECT_EQ(history.highestVersion, "0.3.0");
    ASSERT_EQ(history.rolledBackHashes.size(), kMaxRolledBackHashes);
    // The last entry is the hash of the last one written, so the list keeps its order from oldest
    // to newest.
    EXPECT_EQ(history.rolledBackHashes.back(), platform::Sha256Hex(*platform::Sha256Of(std::to_string(kMaxRolledBackHashes))));
    // A link in place of the file is neither read nor written through.
    const std::string elsewhere = dir / "elsewhere.ini";
    test::WriteFile(elsewhere, "[history]\nhighest_version=0.0.1\n");
    platform::RemoveFile(InstallHistoryPath(updates));
    // The history file is replaced by a link to a file holding another version.
    ASSERT_EQ(::symlink(elsewhere.c_str(), InstallHistoryPath(updates).c_str()), 0);
    EXPECT_TRUE(ReadInstallHistory(updates).highestVersion.empty());
    // The write succeeds by putting a real file where the link was; the linked file keeps its text
    // and the next read sees the new version.
    EXPECT_TRUE(RecordInstalledVersion(updates, "0.4"));
    EXPECT_EQ(test::ReadFileText(elsewhere), "[history]\nhighest_version=0.0.1\n");
    EXPECT_EQ(ReadInstallHistory(updates).highestVersion, "0.4");
    // A label an earlier player recorded that is no release number would refuse every release.
    platform::RemoveFile(InstallHistoryPath(updates));
    // Mode 0644 rather than owner-only, matching a file an earlier player could have left.
    ASSERT_TRUE(platform::WriteFileAtomicWithMode(InstallHistoryPath(updates), "[history]\nhighest_version=v0.2.30\n", 0644));
    // A mark that is not a release number is read as no mark at all, so it cannot block later
    // versions.
    EXPECT_TRUE(ReadInstallHistory(updates).highestVersion.empty());
    EXPECT_TRUE(RecordInstalledVersion(updates, "0.2.36"));
    EXPECT_EQ(ReadInstallHistory(updates).highestVersion, "0.2.36");
}

// The logger writes into the temporary log folder, so tests can read its lines. The clock is
// replaced by a manual one, and the launcher only records the command line it was asked to start.
class PendingUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.data_dir = dir.path();
        config.cache_dir = dir / "cache";
        config.log_dir = dir / "logs";
        platform::MakeDirectory(config.log_dir);
        platform::MakeOwnerOnlyDirectory(config.UpdatesDir());
        // Logger::Init makes Log() see what the code under test writes; TearDown resets it so the
        // next test does not write into this one's folder.
        Logger::Init(config.log_dir);
    }
    void TearDown() override { Logger::Reset(); }

    // Writes the text "payload" at the version's payload path, then a pending record pointing at
    // it. An empty requested means the window has not asked.
    void Stage(const std::string& version, const std::string& applyOn, const std::string& requested = "") {
        PendingUpdate pending;
        pending.exe = PayloadPath(config, version);
        test::WriteFile(pending.exe, "payload");
        pending.version = version;
        pending.applyOn = applyOn;
        pending.uiApplyRequested = requested;
        ASSERT_TRUE(WritePendingUpdate(config, pending));
    }
    // Passes a starter that records argv and reports Done without starting anything, so a launch
    // can be inspected and no process runs.
    bool Launch() {
        return LaunchPendingUpdate(config, [this](const std::vector<std::string>& argv) {
            launched.push_back(argv);
            return Outcome::Done();
        });
    }
    bool PendingExists() const { return platform::LinkStat(PendingUpdatePath(config)).has_value(); }
    std::string Log() const { return test::ReadFileText(CombinePath(config.log_dir, kLogFileName)); }

    test::TempDir dir;
    ManualClock clock;
    // Declared after clock, so it is built after the clock and destroyed before it; the manual
    // clock stays in force for the whole test.
    platform::ScopedClock installed{clock};
    AppConfig config;
    std::vector<std::vector<std::string>> launched;
};

// The slash and colon in a version become underscores in the file name, and an empty version is
// named latest.
TEST_F(PendingUpdateTest, PayloadNames) {
    EXPECT_EQ(PayloadPath(config, "1/2:3"), config.UpdatesDir() + "/zentoravelmora_1_2_3.payload");
    EXPECT_EQ(PayloadPath(config, ""), config.UpdatesDir() + "/zentoravelmora_latest.payload");
}

// A missing payload, and a version not newer than the running one, each make Launch return false
// and delete the pending record. These tests rely on kPlayerVersion being at least 0.2.35 and
// below 0.2.36.
TEST_F(PendingUpdateTest, UnusableRequestsAreDiscarded) {
    Stage("0.2.36", "immediate");
    platform::RemoveFile(PayloadPath(config, "0.2.36"));
    EXPECT_FALSE(Launch());
    EXPECT_FALSE(PendingExists());
    EXPECT_NE(Log().find("Discarding pending update: staged EXE is missing"), std::string::npos);

    // kPlayerVersion is stale because it equals the running version, 0.2.35 because it is older.
    for (const char* stale : {kPlayerVersion, "0.2.35"}) {
        Stage(stale, "immediate");
        EXPECT_FALSE(Launch());
        EXPECT_FALSE(PendingExists());
        EXPECT_TRUE(platform::LinkStat(PayloadPath(config, stale)));  // the payload stays
        EXPECT_NE(Log().find(std::string("Discarding stale pending update ") + stale + "; current version is " +
                             kPlayerVersion),
                  std::string::npos);
    }
    EXPECT_TRUE(launched.empty());
}

// Per the rows, applyOn is compared without regard to case. next_ui_launch waits unless the window
// asked with "1". Any other value, including an unknown one, launches at once.
TEST_F(PendingUpdateTest, DeferredWaitsForTheWindowAndImmediateGoesAtOnce) {
    struct Case {
        const char* applyOn;
        const char* requested;
        bool launches;
    };
    const Case cases[] = {
        {"next_ui_launch", "", false}, {"NEXT_UI_LAUNCH", "", false}, {"next_ui_launch", "1", true},
        {"immediate", "", true},       {"whenever", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.applyOn) + "/" + c.requested);
        launched.clear();
        // Stage rewrites the same record each round, so every case starts from its own applyOn and
        // request.
        Stage("0.2.36", c.applyOn, c.requested);
        EXPECT_EQ(Launch(), c.launches);
        EXPECT_TRUE(PendingExists());  // removed only once installed
        ASSERT_EQ(launched.size(), c.launches ? 1u : 0u);
        if (!c.launches) continue;
        const auto& argv = launched.front();
        // The command line is a copy of the updater, the apply flag, the staged payload, and the
        // program to replace.
        ASSERT_EQ(argv.size(), 4u);
        EXPECT_NE(argv[0].find("/OrvantisUpdater_"), std::string::npos);
        EXPECT_EQ(argv[1], "--apply-staged-update");
        EXPECT_EQ(argv[2], PayloadPath(config, "0.2.36"));
        EXPECT_EQ(argv[3], ExePath());
        // Removes the updater copy Launch made, since the fake starter never ran it and nothing
        // else would delete it.
        platform::RemoveFile(argv[0]);
    }
}

// A held apply.lock means an update is already at work: Launch returns false and writes no log
// line.
TEST_F(PendingUpdateTest, HeldLockOrFailedStartLaunchesNothing) {
    Stage("0.2.36", "immediate");
    {
        // Holding the lock from this test stands in for a running updater.
        const auto held = platform::FileLock::TryAcquire(config.UpdatesDir() + "/apply.lock");
        ASSERT_TRUE(held);
        const std::string before = Log();
        EXPECT_FALSE(Launch());
        EXPECT_EQ(Log(), before);  // silently
    }
    std::string copy;
    // A starter that fails: Launch returns false, logs the reason, deletes the copy it made and
    // keeps the pending record.
    EXPECT_FALSE(LaunchPendingUpdate(config, [&](const std::vector<std::string>& argv) {
        copy = argv[0];
        return Outcome::Failed("refused");
    }));
    EXPECT_FALSE(platform::LinkStat(copy));  // the copy that could not start is removed
    EXPECT_TRUE(PendingExists());           // and the next call tries again
    EXPECT_NE(Log().find("Could not launch pending updater: refused"), std::string::npos);
}

// Files named OrvantisUpdater_ followed by anything are removed from the program's folder, but
// nothing is removed while the apply lock is held. The program, its .previous file, other files
// and a folder with that prefix all stay.
TEST_F(PendingUpdateTest, LeftoverUpdaterCopiesGoUnlessAnUpdaterIsAtWork) {
    const std::string programDir = dir / "program";
    platform::MakeDirectory(programDir);
    const std::string program = programDir + "/orvantis";
    for (const char* name : {"orvantis", "orvantis.previous", "OrvantisUpdater_17", "OrvantisUpdater_4021", "other"}) {
        test::WriteFile(programDir + "/" + name, "x");
    }
    // A folder with the updater prefix, to show only regular files of that name are removed.
    platform::MakeDirectory(programDir + "/OrvantisUpdater_dir");
    const auto present = [&](const char* name) { return platform::LinkStat(programDir + "/" + name).has_value(); };
    {
        const auto held = platform::FileLock::TryAcquire(config.UpdatesDir() + "/apply.lock");
        ASSERT_TRUE(held);
        RemoveLeftoverUpdaterCopies(config, program);
        EXPECT_TRUE(present("OrvantisUpdater_17")) << "the running updater's copy stays";
    }
    // The lock is released at the end of the block above, so this call is free to clean up.
    RemoveLeftoverUpdaterCopies(config, program);
    EXPECT_FALSE(present("OrvantisUpdater_17"));
    EXPECT_FALSE(present("OrvantisUpdater_4021"));
    for (const char* kept : {"orvantis", "orvantis.previous", "other", "OrvantisUpdater_dir"}) EXPECT_TRUE(present(kept)) << kept;
    // Each removed copy is logged with its full path.
    EXPECT_NE(Log().find("Removed the updater copy " + programDir + "/OrvantisUpdater_17 that an interrupted update left"),
              std::string::npos);
}

// The window's request file is consumed every time, but only a deferred (next_ui_launch) record is
// marked with uiApplyRequested "1".
TEST_F(PendingUpdateTest, TheWindowsRequestMarksOnlyADeferredUpdate) {
    Stage("0.2.36", "next_ui_launch");
    TakeWindowUpdateRequest(config);  // no request yet
    EXPECT_EQ(ReadPendingUpdate(PendingUpdatePath(config))->uiApplyRequested, "");

    // The request is a file of its own at UiUpdateRequestPath; TakeWindowUpdateRequest moves it
    // into the pending record and removes it.
    RequestDeferredUpdateApply(config);
    TakeWindowUpdateRequest(config);
    EXPECT_EQ(ReadPendingUpdate(PendingUpdatePath(config))->uiApplyRequested, "1");
    EXPECT_FALSE(platform::LinkStat(UiUpdateRequestPath(config)));

    // Restaging replaces the record, so uiApplyRequested starts empty again.
    Stage("0.2.37", "immediate");
    RequestDeferredUpdateApply(config);
    TakeWindowUpdateRequest(config);
    EXPECT_EQ(ReadPendingUpdate(PendingUpdatePath(config))->uiApplyRequested, "");
    EXPECT_FALSE(platform::LinkStat(UiUpdateRequestPath(config)));  // consumed all the same
}

// The updates folder sits in the shared data folder: one a member of the group made in its
// place (here: one the group may write) is not root's state. Its request launches nothing, is
// left where it is, and no status or failure count is written there.
TEST_F(PendingUpdateTest, AnUpdatesFolderOthersCanChangeIsNotReadOrWritten) {
    // A probation file with agent_failures 0, to show the count is not raised while the folder is
    // not the owner's alone.
    Stage("0.2.36", "immediate");
    platform::IniWriteSection(CombinePath(config.UpdatesDir(), "probation.ini"), "probation",
                              {{"version", "0.2.36"}, {"agent_failures", "0"}});
    // Group-writable, like a folder a group member could have made.
    ASSERT_EQ(::chmod(config.UpdatesDir().c_str(), 0775), 0);
    std::string exe, version;
    // PendingUpdateIsUsable is refused before the record is read. Launch, the status write and the
    // failure count all refuse in the same way, and the pending record is left in place.
    EXPECT_FALSE(PendingUpdateIsUsable(config, exe, version));
    EXPECT_FALSE(Launch());
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(PendingExists());
    EXPECT_FALSE(WriteUpdateStatus(config, "downloading", "0.2.36", ""));
    EXPECT_FALSE(platform::LinkStat(UpdateStatusPath(config)));
    RecordAgentFailureDuringProbation(config);
    // A default of -1 would show the file gone; 0 shows it is unchanged.
    EXPECT_EQ(platform::IniReadInt(CombinePath(config.UpdatesDir(), "probation.ini"), "probation", "agent_failures", -1), 0);

    // Back to owner-only, so the same record is usable, showing the refusal came from the folder's
    // mode alone.
    ASSERT_EQ(::chmod(config.UpdatesDir().c_str(), 0755), 0);
    EXPECT_TRUE(PendingUpdateIsUsable(config, exe, version)) << "the same folder, its owner's alone again";
}

// What a member of the group could plant: a link at every file name root reads and rewrites in
// its updates folder, pointing at a file of root's alone, and a parent folder they may change.
TEST_F(PendingUpdateTest, RootNeitherReadsNorWritesThroughPlantedLinks) {
    // A mode-0600 file that looks like every updates file at once, so reading through any link
    // would find an immediate update to /bin/true.
    const std::string secret = dir / "secret.ini";
    const std::string secretText = "[update]\nstatus=secret\nexe=/bin/true\napply_on=immediate\n[probation]\nagent_failures=0\n";
    test::WriteFile(secret, secretText);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::vector<std::string> names = {"last_update.ini", "pending_update.ini", kProbationFileName,
                                            "install_history.ini"};
    // Each name root reads or rewrites in the updates folder is replaced by a link to the secret
    // file.
    for (const auto& name : names) {
        ASSERT_EQ(::symlink(secret.c_str(), CombinePath(config.UpdatesDir(), name).c_str()), 0) << name;
    }
    RequestDeferredUpdateApply(config);
    TakeWindowUpdateRequest(config);
    // A link at the pending record is read as no record, so nothing is launched from it.
    EXPECT_FALSE(ReadPendingUpdate(PendingUpdatePath(config)));
    EXPECT_FALSE(Launch());
    RecordAgentFailureDuringProbation(config);
    EXPECT_TRUE(ReadInstallHistory(config.UpdatesDir()).highestVersion.empty());
    // The status write and the history write succeed by putting new files in place of the links,
    // not by writing through them.
    EXPECT_TRUE(WriteUpdateStatus(config, "downloading", "0.2.36", ""));
    EXPECT_TRUE(RecordInstalledVersion(config.UpdatesDir(), "0.2.36"));
    EXPECT_TRUE(launched.empty());
    // The target's text and mode 0600 are unchanged after all the reads and writes above.
    EXPECT_EQ(test::ReadFileText(secret), secretText);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The status file written is a file of its own, readable by all, without the secret.
    ASSERT_EQ(::lstat(UpdateStatusPath(config).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(test::ReadFileText(UpdateStatusPath(config)).find("secret"), std::string::npos);

    // A folder on the way that others may change: the updates folder is not root's state.
    Stage("0.2.36", "immediate");
    // The updates folder stays owner-only, but its parent becomes group-writable, so the folder
    // could be swapped from above; IsOwnUpdatesFolder checks the folders on the way too.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0775), 0);
    EXPECT_FALSE(IsOwnUpdatesFolder(config.UpdatesDir()));
    EXPECT_FALSE(Launch());
    EXPECT_FALSE(WriteUpdateStatus(config, "downloading", "0.2.37", ""));
    // Restored to 0700 so the folder counts as the owner's again.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_TRUE(IsOwnUpdatesFolder(config.UpdatesDir()));
}

// With umask 0002 a new folder would be group-writable. WriteUpdateStatus, finding the updates
// folder gone, makes it for the effective user alone.
TEST_F(PendingUpdateTest, AMissingUpdatesFolderIsMadeForItsOwnerAlone) {
    const mode_t saved = ::umask(0002);  // as the services run
    // RemoveEmptyDirectory needs the folder empty, which it is here, since nothing was staged.
    platform::RemoveEmptyDirectory(config.UpdatesDir());
    ASSERT_TRUE(WriteUpdateStatus(config, "downloading", "0.2.36", ""));
    EXPECT_TRUE(platform::IsOwnerOnlyDirectory(config.UpdatesDir(), ::geteuid()));
    ::umask(saved);
}

// WriteUpdateStatus rewrites status, version and time but keeps a ui_restored mark written before
// it.
TEST_F(PendingUpdateTest, StatusWritesKeepTheWindowRestoreMark) {
    ASSERT_TRUE(WriteUpdateStatus(config, "applied", "0.2.36", ""));
    // Written straight into the status file, as the window would mark it.
    platform::IniWriteString(UpdateStatusPath(config), "update", "ui_restored", "1");
    ASSERT_TRUE(WriteUpdateStatus(config, "downloading", "0.2.37", ""));
    const UpdateStatusRecord record = ReadUpdateStatus(config);
    EXPECT_EQ(record.status, "downloading");
    EXPECT_EQ(record.version, "0.2.37");
    EXPECT_EQ(record.uiRestored, "1");
    // A stamp to the second in UTC, such as 2026-12-14T10:00:00Z, is 20 characters.
    EXPECT_EQ(record.updatedAt.size(), 20u);  // yyyy-mm-ddThh:mm:ssZ
    EXPECT_EQ(record.updatedAt.back(), 'Z');
}

}  // namespace
}  // namespace orv
