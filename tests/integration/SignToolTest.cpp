#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "helpers/Programs.h"
#include "helpers/TempDir.h"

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
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";

    test::WriteFile(payload, std::string("\x7f" "ELF", 4) + std::string(4096, '\x90'));
    const auto signed_ = RunProgram(tool, {"sign", "--key", priv, payload});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
    const std::string signature = signed_.out.substr(0, signed_.out.find('\n'));
    EXPECT_EQ(signature.size(), 88u) << "64 bytes in base64";

    const auto good = RunProgram(tool, {"verify", "--public", pub, "--signature", signature, payload});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "signature valid\n");

    test::WriteFile(payload, std::string("\x7f" "ELF", 4) + std::string(4095, '\x90') + "\x91");
    const auto bad = RunProgram(tool, {"verify", "--public", pub, "--signature", signature, payload});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "signature invalid\n");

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
    test::WriteFile(payload, std::string("\x7f" "ELF", 4) + std::string(4096, '\x90'));
    const struct {
        const char* version;
        int exitCode;
    } cases[] = {{"0.2.36", 0}, {"1.2.3.4", 0}, {"v0.2.30", 1}, {"beta", 1}, {"0.3.0-rc1", 1}, {"1.2.3.4.5", 1}};
    for (const auto& c : cases) {
        const auto run = RunProgram(tool, {"manifest", "--key", priv, "--version", c.version, payload});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.version << ": " << run.err;
    }
}

}  // namespace
}  // namespace orv
