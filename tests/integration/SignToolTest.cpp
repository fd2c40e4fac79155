/*
 * Runs the built orvantis-sign program as a child process through RunProgram and checks its exit
 * codes, stdout and stderr. Each test first creates a key pair with keygen in a fresh temp dir. A
 * signature is then checked with verify, and manifest runs are checked by base64-decoding the text
 * before the first '.' of stdout and parsing it with ParseManifestText. The manifest runs cover
 * the allowed version strings and the CPU named, which comes from the payload's ELF header or from
 * --arch.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/Base64.h"
#include "platform/ExecutableFormat.h"
#include "update/UpdateManifest.h"

namespace orv {
namespace {

using test::RunProgram;

TEST(SignTool, KeyPairSignsAPayloadThatVerifiesUntilOneByteChanges) {
    test::TempDir dir;
    const std::string tool = test::BuiltProgram("orvantis-sign");
    const std::string priv = dir / "update.key", pub = dir / "update.pub", payload = dir / "orvantis-new";
    ASSERT_EQ(RunProgram(tool, {"keygen", "--private", priv, "--public", pub}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    // The mode bits must be exactly owner read and write, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";

    // The literal is split so that the E of ELF is not read as a hex digit of the \x7f escape. The
    // explicit length of 4 keeps exactly the four magic bytes.
    test::WriteFile(payload, std::string("\x7f" "ELF", 4) + std::string(4096, '\x90'));
    const auto signed_ = RunProgram(tool, {"sign", "--key", priv, payload});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
    // The signature is the first line of stdout.
    const std::string signature = signed_.out.substr(0, signed_.out.find('\n'));
    // Base64 of 64 bytes takes 4 × ceil(64 / 3) = 4 × 22 = 88 characters.
    EXPECT_EQ(signature.size(), 88u) << "64 bytes in base64";

    const auto good = RunProgram(tool, {"verify", "--public", pub, "--signature", signature, payload});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "signature valid\n");

    // The payload keeps its size, but its last byte changes from 0x90 to 0x91.
    test::WriteFile(payload, std::string("\x7f" "ELF", 4) + std::string(4095, '\x90') + "\x91");
    const auto bad = RunProgram(tool, {"verify", "--public", pub, "--signature", signature, payload});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "signature invalid\n");

    // Signing with a public key or without --key fails with 1; running with no arguments at all
    // fails with 2.
    EXPECT_EQ(RunProgram(tool, {"sign", "--key", pub, payload}).exitCode, 1) << "a public key cannot sign";
    EXPECT_EQ(RunProgram(tool, {"sign", payload}).exitCode, 1);
    EXPECT_EQ(RunProgram(tool, {}).exitCode, 2);
}

// Only release numbers are signed: a letter or a suffix would rank above every later release.
TEST(SignTool, ManifestVersionsAreReleaseNumbers) {
    test::TempDir dir;
    const std::string tool = test::BuiltProgram("orvantis-sign");
    const std::string priv = dir / "update.key", pub = dir / "update.pub", payload = dir / "orvantis-new";
    ASSERT_EQ(RunProgram(tool, {"keygen", "--private", priv, "--public", pub}).exitCode, 0);
    test::WriteFile(payload, test::ElfProgramBytes(0x3E));
    const struct {
        const char* version;
        int exitCode;
    } cases[] = {{"0.2.36", 0}, {"1.2.3.4", 0}, {"v0.2.30", 1}, {"beta", 1}, {"0.3.0-rc1", 1}, {"1.2.3.4.5", 1}};
    for (const auto& c : cases) {
        const auto run = RunProgram(tool, {"manifest", "--key", priv, "--version", c.version, payload});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.version << ": " << run.err;
    }
}

// One machine signs the payloads of every CPU: the manifest names the CPU of the payload's own
// ELF header, not the signing machine's, and a contradicting --arch is refused.
TEST(SignTool, ManifestNamesThePayloadsCpu) {
    test::TempDir dir;
    const std::string tool = test::BuiltProgram("orvantis-sign");
    const std::string priv = dir / "update.key", pub = dir / "update.pub", payload = dir / "orvantis-new";
    ASSERT_EQ(RunProgram(tool, {"keygen", "--private", priv, "--public", pub}).exitCode, 0);
    struct Case {
        const char* what;
        std::string bytes;
        std::string arch;  // --arch, empty: none given
        int exitCode;
        std::string signedArch;
    };
    // The ELF machine field decides the arch unless --arch contradicts it. A payload without an
    // ELF header needs --arch. A header whose class byte is not 64-bit is refused, and --arch must
    // use the manifest's own spelling.
    const Case cases[] = {
        {"an x86-64 program", test::ElfProgramBytes(0x3E), "", 0, "x86_64"},
        {"an arm64 program", test::ElfProgramBytes(0xB7), "", 0, "aarch64"},
        {"an arm64 program, --arch agreeing", test::ElfProgramBytes(0xB7), "aarch64", 0, "aarch64"},
        {"an arm64 program, --arch x86_64", test::ElfProgramBytes(0xB7), "x86_64", 1, ""},
        {"an x86-64 program, --arch aarch64", test::ElfProgramBytes(0x3E), "aarch64", 1, ""},
        {"no program: no player would run it", std::string(4096, 'x'), "", 1, ""},
        {"a 32-bit arm64 header", test::ElfProgramBytes(0xB7).replace(4, 1, 1, '\x01'), "", 1, ""},
        {"no program, --arch given", std::string(4096, 'x'), "aarch64", 0, "aarch64"},
        {"--arch in another spelling", test::ElfProgramBytes(0xB7), "arm64", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(payload, c.bytes);
        std::vector<std::string> args = {"manifest", "--key", priv, "--version", "0.2.36"};
        // --arch goes before the payload path, which stays the last argument.
        if (!c.arch.empty()) args.insert(args.end(), {"--arch", c.arch});
        args.push_back(payload);
        const auto run = RunProgram(tool, args);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
        // A refused run reports on stderr and writes no manifest to stdout.
        if (c.exitCode != 0) {
            EXPECT_FALSE(run.err.empty());
            EXPECT_TRUE(run.out.empty()) << run.out;
            continue;
        }
        const auto text = platform::Base64Decode(run.out.substr(0, run.out.find('.')), 4096);
        ASSERT_TRUE(text) << run.out;
        const auto manifest = ParseManifestText(*text);
        ASSERT_TRUE(manifest) << *text;
        // The arch name comes from the signed manifest itself, not from the command line.
        EXPECT_EQ(manifest->arch, c.signedArch);
    }
}

}  // namespace
}  // namespace orv
