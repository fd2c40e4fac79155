/*
 * Checks the SHA-256 helpers. The hex digests of two known inputs are compared, and hashing a
 * 300000-byte file through Sha256OfFile must match hashing the same bytes in memory. A missing
 * file gives no value.
 */
#include <gtest/gtest.h>

#include "helpers/TempDir.h"
#include "platform/Sha256.h"

namespace orv::platform {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(*Sha256Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(*Sha256Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FileReadInChunksMatchesTheWholeText) {
    test::TempDir dir;
    std::string data;
    for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7 + i / 251));
    test::WriteFile(dir / "big.bin", data);
    const auto fromFile = Sha256OfFile(dir / "big.bin");
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(*fromFile, *Sha256Of(data));
    EXPECT_FALSE(Sha256OfFile(dir / "missing.bin").has_value());
}

}  // namespace
}  // namespace orv::platform
