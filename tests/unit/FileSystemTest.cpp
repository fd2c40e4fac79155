/*
 * Checks how the platform file helpers behave in the cases these tests set up. Appends and atomic
 * writes are run against a symbolic link, reads against directories, missing files, size limits
 * and named pipes, and renames against an existing target. Write times must round-trip. Each test
 * works in its own TempDir, builds files with WriteFile and checks them with ReadFileText.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "helpers/TempDir.h"
#include "platform/FileSystem.h"

namespace orv::platform {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

// The log, cache and data folders are group-writable and root services write into them:
// a link planted there must not redirect a write to a file elsewhere.
TEST(FileSystemTest, AppendDoesNotFollowALinkAtTheTarget) {
    TempDir tmp;
    WriteFile(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", tmp / "Orvantis.log");
    // The append is refused outright instead of writing through the link, so the victim keeps its
    // bytes.
    EXPECT_FALSE(AppendToFile(tmp / "Orvantis.log", "line\r\n"));
    EXPECT_EQ(ReadFileText(tmp / "victim"), "precious");
}

TEST(FileSystemTest, AtomicWriteReplacesALinkNotItsTarget) {
    TempDir tmp;
    WriteFile(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", tmp / "runtime_status.ini");
    // The call must succeed; the checks below show it put a regular file in the link's place.
    ASSERT_TRUE(WriteFileAtomic(tmp / "runtime_status.ini", "[status]\n", false));
    EXPECT_EQ(ReadFileText(tmp / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp / "runtime_status.ini"));
    EXPECT_EQ(ReadFileText(tmp / "runtime_status.ini"), "[status]\n");
}

TEST(FileSystemTest, ReadFileRefusesWhatIsNotARegularFile) {
    TempDir tmp;
    std::string out = "kept";
    // A directory and a missing path both fail, and on every failure out keeps its earlier value.
    EXPECT_FALSE(ReadFile(tmp.path(), out, 1024));
    EXPECT_FALSE(ReadFile(tmp / "missing", out, 1024));
    WriteFile(tmp / "f", "12345");
    // The size limit is inclusive: the 5-byte file fails with a limit of 4 and reads with a limit
    // of 5.
    EXPECT_FALSE(ReadFile(tmp / "f", out, 4));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(ReadFile(tmp / "f", out, 5));
    EXPECT_EQ(out, "12345");

    // A named pipe in place of a configuration file must not block the reader.
    const std::string fifo = tmp / "Orvantis.ini";
    // The test is skipped when the shell cannot create the pipe; a reader that blocked on it would
    // hang the test here.
    if (std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "mkfifo unavailable";
    EXPECT_FALSE(ReadFile(fifo, out, 1024));
}

TEST(FileSystemTest, RenameNoReplaceKeepsAnExistingTarget) {
    TempDir tmp;
    WriteFile(tmp / "a", "a");
    WriteFile(tmp / "b", "b");
    EXPECT_FALSE(RenameNoReplace(tmp / "a", tmp / "b"));
    EXPECT_EQ(ReadFileText(tmp / "b"), "b");
    EXPECT_TRUE(RenameNoReplace(tmp / "a", tmp / "c"));
    EXPECT_EQ(ReadFileText(tmp / "c"), "a");
    // After a successful rename, nothing is left at the old name.
    EXPECT_FALSE(Stat(tmp / "a"));
}

TEST(FileSystemTest, LastWriteTimeRoundTripsInMilliseconds) {
    TempDir tmp;
    WriteFile(tmp / "f", "x");
    // Zero, a large positive value and a negative value with a fractional second must each come
    // back unchanged through Stat.
    for (const int64_t ms : {int64_t{0}, int64_t{1797156030123}, int64_t{-1500}}) {
        ASSERT_TRUE(SetLastWriteTime(tmp / "f", ms));
        EXPECT_EQ(Stat(tmp / "f")->lastWriteUtcMs, ms);
    }
    EXPECT_FALSE(SetLastWriteTime(tmp / "missing", 0));
}

}  // namespace
}  // namespace orv::platform
