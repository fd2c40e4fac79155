/*
 * Checks the file helpers against real files in a temporary folder. It covers folder sizes that
 * count symbolic links by their own size, stamping a file's modification time from the injected
 * clock, appending whole lines from several threads, and replacing reserved characters in file
 * names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/FileHelpers.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "helpers/ManualClock.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

TEST(FileHelpersTest, DirectorySizeBytesCountsEveryFileBelow) {
    TempDir tmp;
    // An empty folder, a missing path and a plain file all give 0.
    EXPECT_EQ(DirectorySizeBytes(tmp.path()), 0u);
    WriteFile(tmp / "a", std::string(100, 'x'));
    WriteFile(tmp / "sub/b", std::string(20, 'x'));
    WriteFile(tmp / "sub/deeper/c", std::string(3, 'x'));
    platform::MakeDirectory(tmp / "empty");
    EXPECT_EQ(DirectorySizeBytes(tmp.path()), 123u);
    EXPECT_EQ(DirectorySizeBytes(tmp / "sub"), 23u);
    EXPECT_EQ(DirectorySizeBytes(tmp / "missing"), 0u);
    EXPECT_EQ(DirectorySizeBytes(tmp / "a"), 0u);  // a file is no folder

    // A link back up the tree must not loop; it counts as itself, the path it holds.
    std::filesystem::create_directory_symlink(tmp.path(), tmp / "sub/loop");
    // The link is not followed. It adds its own size, the length of the target path it stores, so
    // the loop is counted only once.
    EXPECT_EQ(DirectorySizeBytes(tmp.path()), 123u + tmp.path().size());
}

TEST(FileHelpersTest, DirectorySizeBytesCountsLinksAsThemselves) {
    TempDir tmp;
    WriteFile(tmp / "outside/huge", "");
    // A sparse 5 TiB file outside the measured folder: following the link to it would add that
    // size.
    std::filesystem::resize_file(tmp / "outside/huge", uint64_t{5} << 40);  // 5 TiB, sparse
    WriteFile(tmp / "outside/folder/big", std::string(1000, 'x'));
    WriteFile(tmp / "data/a", std::string(10, 'x'));
    const std::string huge = tmp / "outside/huge";
    const std::string folder = tmp / "outside/folder";
    const std::string nowhere = tmp / "nowhere";
    std::filesystem::create_symlink(huge, tmp / "data/huge.mp3");
    std::filesystem::create_directory_symlink(folder, tmp / "data/folder");
    std::filesystem::create_symlink(nowhere, tmp / "data/dangling");
    // Each link, whether to a file, to a folder or to nothing, adds only the length of its target
    // path.
    EXPECT_EQ(DirectorySizeBytes(tmp / "data"), 10u + huge.size() + folder.size() + nowhere.size());
    // The folder asked about may itself be reached through a link.
    EXPECT_EQ(DirectorySizeBytes(tmp / "data/folder"), 1000u);
}

TEST(FileHelpersTest, TouchFileNowSetsTheLastWriteTime) {
    TempDir tmp;
    ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0}, 3600000);
    platform::ScopedClock scoped(clock);
    WriteFile(tmp / "f", "x");
    // Setting the time to 0 first makes sure a later match comes from TouchFileNow.
    ASSERT_TRUE(platform::SetLastWriteTime(tmp / "f", 0));
    TouchFileNow(tmp / "f");
    // The new time is the ManualClock's UTC time, and the file's content is left unchanged.
    EXPECT_EQ(platform::Stat(tmp / "f")->lastWriteUtcMs, clock.UtcNowMs());
    EXPECT_EQ(ReadFileText(tmp / "f"), "x");

    TouchFileNow(tmp / "missing");
    // Touching a missing file does not create it.
    EXPECT_FALSE(platform::Stat(tmp / "missing"));
}

TEST(FileHelpersTest, AppendUtf8LineAddsOneLf) {
    TempDir tmp;
    AppendUtf8Line(tmp / "j.ndjson", R"({"a":1})");
    AppendUtf8Line(tmp / "j.ndjson", "Привет");
    EXPECT_EQ(ReadFileText(tmp / "j.ndjson"), "{\"a\":1}\nПривет\n");
    AppendUtf8Line(tmp / "no/such/dir/j", "x");  // nothing happens
    // A missing folder is not created either.
    EXPECT_FALSE(platform::Stat(tmp / "no"));
}

TEST(FileHelpersTest, AppendUtf8LineFromManyThreadsKeepsLinesWhole) {
    TempDir tmp;
    const std::string path = tmp / "j";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) AppendUtf8Line(path, std::string(3000, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = ReadFileText(path);
    // 4 threads times 200 lines times 3000 letters plus a line feed; a lost or split write changes
    // this size.
    ASSERT_EQ(text.size(), 4u * 200u * 3001u);
    for (size_t at = 0; at < text.size(); at += 3001) {
        ASSERT_EQ(text[at + 3000], '\n') << at;
        // Each line must hold one thread's letter throughout, which catches writes interleaved
        // inside a line.
        ASSERT_EQ(text.find_first_not_of(text[at], at), at + 3000) << at;
    }
}

TEST(FileHelpersTest, SanitizeFileName) {
    EXPECT_EQ(SanitizeFileName("a<b>c:d\"e/f\\g|h?i*j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(SanitizeFileName("Привет 1.mp3"), "Привет 1.mp3");
    EXPECT_EQ(SanitizeFileName(""), "");
}

}  // namespace
}  // namespace orv
