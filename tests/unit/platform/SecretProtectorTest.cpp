/*
 * Tests secret protection with a per-machine key file. ProtectSecret creates a 32-byte, owner-only
 * key on its first use and returns text that does not contain the secret. UnprotectSecret and
 * UnprotectSecretWithKey recover the secret only with the same key and an unaltered value. Every
 * malformed, altered or foreign input must give nullopt, never a wrong secret.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"

namespace orv::platform {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(SecretProtectorTest, RoundTripWithAKeyMadeOnFirstUse) {
    TempDir tmp;
    const std::string key = tmp / "machine.key";
    const auto stored = ProtectSecret(key, "1234567");
    ASSERT_TRUE(stored);
    // The key file was created by this first ProtectSecret call, and its permission bits must
    // allow only the owner to read and write it.
    EXPECT_EQ(Stat(key)->size, 32u);
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(stored->find("1234567"), std::string::npos);
    EXPECT_EQ(UnprotectSecret(key, *stored), "1234567");

    // A fresh nonce each time, the same key.
    const auto again = ProtectSecret(key, "1234567");
    ASSERT_TRUE(again);
    // Protecting the same secret twice must give different stored text each time, yet both must
    // open with the one key.
    EXPECT_NE(*again, *stored);
    EXPECT_EQ(UnprotectSecret(key, *again), "1234567");
    EXPECT_EQ(UnprotectSecret(key, *ProtectSecret(key, "")), "");
}

TEST(SecretProtectorTest, AnythingElseIsNotAProtectedValue) {
    TempDir tmp;
    const std::string key = tmp / "machine.key";
    const std::string stored = *ProtectSecret(key, "1234567");

    std::string flipped = stored;
    // Changes one middle character to a different letter, so only the content differs while the
    // length and alphabet stay the same.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    TempDir other;
    const std::string otherKey = other / "machine.key";
    ASSERT_TRUE(ProtectSecret(otherKey, "x"));

    EXPECT_EQ(UnprotectSecret(key, "7654321"), std::nullopt);
    EXPECT_EQ(UnprotectSecret(key, ""), std::nullopt);
    EXPECT_EQ(UnprotectSecret(key, "AAAA"), std::nullopt);
    EXPECT_EQ(UnprotectSecret(key, "!!!!"), std::nullopt);
    EXPECT_EQ(UnprotectSecret(key, std::string(100000, 'A')), std::nullopt);
    EXPECT_EQ(UnprotectSecret(key, flipped), std::nullopt);
    EXPECT_EQ(UnprotectSecret(otherKey, stored), std::nullopt);
    EXPECT_EQ(UnprotectSecret(tmp / "missing.key", stored), std::nullopt);

    WriteFile(tmp / "short.key", "too short");
    EXPECT_EQ(ProtectSecret(tmp / "short.key", "x"), std::nullopt);  // a damaged key is not replaced
    // No key is created when its folder does not exist either.
    EXPECT_EQ(ProtectSecret(tmp / "no/dir/machine.key", "x"), std::nullopt);
}

TEST(SecretProtectorTest, KeyBytesReadByTheCallerOpenWhatTheKeyFileDoes) {
    TempDir tmp;
    const std::string keyPath = tmp / "machine.key";
    const std::string stored = *ProtectSecret(keyPath, "1234567");
    // Reads the raw key bytes, capped at 4096, to check that UnprotectSecretWithKey accepts
    // exactly what the key file holds.
    const auto read = ReadFile(keyPath, 4096);
    ASSERT_TRUE(read);
    const std::string key = *read;

    EXPECT_EQ(UnprotectSecretWithKey(key, stored), "1234567");
    EXPECT_EQ(UnprotectSecretWithKey(key, "1234567"), std::nullopt);
    EXPECT_EQ(UnprotectSecretWithKey("", stored), std::nullopt);
    // A key that is one byte short, or that has one bit flipped, must not open the value.
    EXPECT_EQ(UnprotectSecretWithKey(key.substr(1), stored), std::nullopt);
    std::string other = key;
    other[0] = static_cast<char>(other[0] ^ 1);
    EXPECT_EQ(UnprotectSecretWithKey(other, stored), std::nullopt);
}

TEST(SecretProtectorTest, MachineKeyPathBesideTheDataFolder) {
    // The expectation holds only when no key file exists at kSystemMachineKeyPath, so the test is
    // skipped otherwise.
    if (Stat(kSystemMachineKeyPath)) GTEST_SKIP() << "an installed machine key is present";
    EXPECT_EQ(MachineKeyPath("/var/lib/Zentora/Orvantis"), "/var/lib/Zentora/Orvantis/machine.key");
}

}  // namespace
}  // namespace orv::platform
