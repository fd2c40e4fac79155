/*
 * Tests the Logger, mostly with a manual clock set to 2026-12-13 10:20:30 local time, so the
 * timestamps and rotated-file names in the expectations are fixed. Each fixture test calls Init on
 * a temporary folder, logs some lines and reads the file back. The tests cover dropping lines
 * before Init, the line format, size rotation and name collisions, seven-day retention, throttled
 * housekeeping, secret masking and line-break neutralising. They also cover moving aside planted
 * non-regular files, a planted folder link, an unwritable folder, and threads racing on the file
 * under the real clock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/Logger.h"
#include "helpers/SharedFolder.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "helpers/ManualClock.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

// One day in milliseconds (86,400,000), used to give planted files an age relative to the clock's
// UTC time.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// Returns the entry names sorted, so comparisons do not depend on listing order; a folder that
// cannot be listed yields an empty list through value_or, and the comparison then fails instead of
// crashing.
std::vector<std::string> Names(const std::string& dir) {
    const auto entries = platform::ListDirectory(dir);
    std::vector<std::string> names;
    for (const auto& e : entries.value_or(std::vector<platform::DirEntry>{})) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Splits only on CR LF pairs and drops them, so a lone LF stays inside its line; for example
// "a\r\nb\r\n" gives {"a", "b"} with start ending at 6, the text's size.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // at is the next CR LF at or after start; start then moves past both of its bytes.
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
        lines.push_back(text.substr(start, at - start));
    }
    // Any text after the last CR LF is reported as a failure, so every logged line must end with
    // CR LF.
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    // scoped is built from clock, which works only because clock is declared before scoped: member
    // declaration order, not the initializer list, sets construction order.
    LoggerTest() : clock(platform::DateTime{2026, 12, 13, 10, 20, 30, 0}), scoped(clock) {}
    // Logger is used through static calls, so its state outlives a test unless it is reset here.
    void TearDown() override { Logger::Reset(); }

    std::string LogFile() const { return tmp / "Orvantis.log"; }

    TempDir tmp;
    ManualClock clock;
    platform::ScopedClock scoped;
};

// A line logged before Init is not kept and replayed later; Init creates the missing folders but
// no log file until a line is written.
TEST_F(LoggerTest, LinesBeforeInitAreDropped) {
    Logger::Info("lost");
    EXPECT_EQ(Logger::LogPath(), "");
    Logger::Init(tmp / "a/b");
    EXPECT_EQ(Logger::LogDir(), tmp / "a/b");
    EXPECT_EQ(Logger::LogPath(), tmp / "a/b/Orvantis.log");
    EXPECT_TRUE(platform::IsDirectory(tmp / "a/b"));
    EXPECT_FALSE(platform::Stat(tmp / "a/b/Orvantis.log"));
}

// Each line is "yyyy-MM-dd HH:mm:ss [LEVEL] message" plus CR LF, from the clock's local time; the
// 678 ms are dropped, and UTF-8 text passes through unchanged.
TEST_F(LoggerTest, LineFormat) {
    Logger::Init(tmp.path());
    Logger::Info("hello");
    clock.SetLocal(platform::DateTime{2027, 1, 2, 3, 4, 5, 678});
    Logger::Error("Привет, world");
    EXPECT_EQ(ReadFileText(LogFile()),
              "2026-12-13 10:20:30 [INFO] hello\r\n"
              "2027-01-02 03:04:05 [ERROR] Привет, world\r\n");
}

// 2097152 bytes is exactly 2 MiB and is kept in place; one byte more makes Init rename the log to
// Orvantis_yyyyMMdd_HHmmss.log, built from the clock's local time, here 20261213_102030.
TEST_F(LoggerTest, RotatesOnlyAboveTwoMebibytes) {
    WriteFile(LogFile(), std::string(2097152, 'x'));
    Logger::Init(tmp.path());
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"Orvantis.log"});

    WriteFile(LogFile(), std::string(2097153, 'x'));
    Logger::Init(tmp.path());
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"Orvantis_20261213_102030.log"});
    EXPECT_EQ(platform::Stat(tmp / "Orvantis_20261213_102030.log")->size, 2097153u);

    // After rotation the next line starts a new Orvantis.log holding only that line.
    Logger::Info("fresh");
    EXPECT_EQ(ReadFileText(LogFile()), "2026-12-13 10:20:30 [INFO] fresh\r\n");
}

// The clock never moves, so all three rotations get the same second's name; the second and third
// get _2 and _3 suffixes instead of overwriting, and each keeps its own content.
TEST_F(LoggerTest, TwoRotationsInOneSecondKeepBothFiles) {
    WriteFile(LogFile(), std::string(2097153, 'a'));
    Logger::Init(tmp.path());
    WriteFile(LogFile(), std::string(2097153, 'b'));  // another process filled a new log meanwhile
    Logger::RunHousekeeping(true);
    WriteFile(LogFile(), std::string(2097153, 'c'));
    Logger::RunHousekeeping(true);

    EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"Orvantis_20261213_102030.log",
                                                           "Orvantis_20261213_102030_2.log",
                                                           "Orvantis_20261213_102030_3.log"}));
    EXPECT_EQ(ReadFileText(tmp / "Orvantis_20261213_102030.log")[0], 'a');
    EXPECT_EQ(ReadFileText(tmp / "Orvantis_20261213_102030_2.log")[0], 'b');
    EXPECT_EQ(ReadFileText(tmp / "Orvantis_20261213_102030_3.log")[0], 'c');
}

// Retention is judged by each file's last write time, only for Orvantis*.log regular files. An age
// of exactly 7 days is kept, and 1 ms or 1 s more is deleted, the live Orvantis.log included. A
// future time is kept. Other names and extensions, and a folder named like a log, are left alone.
TEST_F(LoggerTest, RetentionKeepsExactlySevenDays) {
    const int64_t now = clock.UtcNowMs();
    struct Case {
        const char* name;
        int64_t ageMs;
        bool kept;
    };
    const Case cases[] = {
        {"Orvantis.log", 7 * kDayMs + 1, false},
        {"Orvantis_20261206_102030.log", 7 * kDayMs, true},
        {"Orvantis_20261206_102029.log", 7 * kDayMs + 1000, false},
        {"Orvantis_20261212_000000.log", kDayMs, true},
        {"Orvantis_future.log", -30 * kDayMs, true},
        {"Other.log", 30 * kDayMs, true},          // not ours
        {"Orvantis.txt", 30 * kDayMs, true},       // not a log
        {"Orvantis_old.log.gz", 30 * kDayMs, true},
    };
    for (const Case& tc : cases) {
        WriteFile(tmp / tc.name, "x");
        // ASSERT because a failed time change would make every expectation about age meaningless.
        ASSERT_TRUE(platform::SetLastWriteTime(tmp / tc.name, now - tc.ageMs));
    }
    platform::MakeDirectory(tmp / "Orvantis_dir.log");
    platform::SetLastWriteTime(tmp / "Orvantis_dir.log", now - 30 * kDayMs);

    Logger::Init(tmp.path());
    for (const Case& tc : cases) EXPECT_EQ(platform::Stat(tmp / tc.name).has_value(), tc.kept) << tc.name;
    EXPECT_TRUE(platform::IsDirectory(tmp / "Orvantis_dir.log"));
}

// Init runs housekeeping at 10:20:30. At +59999 ms the oversized log is still appended to, but at
// exactly +60000 ms the line first triggers rotation. The rotated name carries that run's time,
// 10:21:30, and the line lands in the fresh file. Had rotation run at 59.999 s, the name would
// read 102129.
TEST_F(LoggerTest, HousekeepingRunsAtMostOncePerMinute) {
    Logger::Init(tmp.path());
    WriteFile(LogFile(), std::string(2097153, 'x'));

    clock.Advance(59999);
    Logger::Info("one");
    EXPECT_FALSE(platform::Stat(tmp / "Orvantis_20261213_102129.log"));
    EXPECT_GT(platform::Stat(LogFile())->size, 2097153u);

    clock.Advance(1);
    Logger::Info("two");
    EXPECT_TRUE(platform::Stat(tmp / "Orvantis_20261213_102130.log"));
    EXPECT_EQ(ReadFileText(LogFile()), "2026-12-13 10:21:30 [INFO] two\r\n");

    // The next minute starts from the run just made.
    WriteFile(LogFile(), std::string(2097153, 'y'));
    // Only 30 s after the last run, so the refilled log is not rotated: the folder still holds
    // just the rotated file and Orvantis.log.
    clock.Advance(30000);
    Logger::Info("three");
    EXPECT_EQ(Names(tmp.path()).size(), 2u);
}

// The password is masked wherever it stands as a token of its own, and only there: digits
// inside another number are that number's.
TEST_F(LoggerTest, SecretsNeverReachTheFile) {
    Logger::Init(tmp.path());
    // An empty secret is added too; the expected lines show it masks nothing extra.
    Logger::AddSecret("7654321");
    Logger::AddSecret("");
    // Masked when bounded by '=', '"', '.', an escaped '%3D' or '%26', a space or the line's ends;
    // left alone when a digit or letter touches it, as in 765432189, 77654321 or a7654321.
    const std::pair<std::string, std::string> cases[] = {
        {"auth http://h/api/player/auth?id=123456789&password=7654321 and again 7654321",
         "auth http://h/api/player/auth?id=123456789&password=*** and again ***"},
        {"7654321", "***"},
        {"{\"password\":\"7654321\"}", "{\"password\":\"***\"}"},
        {"pw%3D7654321%26x", "pw%3D***%26x"},  // a percent-escaped separator separates too
        {"7654321.7654321", "***.***"},
        {"point 765432189", "point 765432189"},
        {"77654321", "77654321"},
        {"a7654321 7654321b", "a7654321 7654321b"},
    };
    for (const auto& c : cases) Logger::Info(c.first);
    const auto lines = SplitCrLf(ReadFileText(LogFile()));
    // One line per case proves no case split into several lines or was dropped.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "2026-12-13 10:20:30 [INFO] " + cases[i].second);
}

// The CR and LF inside the message come out as two spaces, so the forged timestamp stays within
// the single ERROR line.
TEST_F(LoggerTest, LineBreaksInAMessageCannotForgeLines) {
    Logger::Init(tmp.path());
    Logger::Error("Playlist item has no file path, id=x\r\n2026-12-13 10:20:30 [INFO] forged");
    const auto lines = SplitCrLf(ReadFileText(LogFile()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2026-12-13 10:20:30 [ERROR] Playlist item has no file path, id=x  2026-12-13 10:20:30 [INFO] forged");
}

// Something other than a regular file put at the log's path (the folder is shared) is moved
// aside, never followed or opened: at start-up by housekeeping, later by the first line that
// finds it. Its target is untouched and the lines go on into a new log.
TEST_F(LoggerTest, WhatIsNotARegularFileAtTheLogPathIsMovedAside) {
    struct Case {
        const char* name;
        std::function<void(const std::string& at)> plant;
    };
    // The links point here, outside the log folder, to show that the logger never writes through
    // them.
    const std::string victim = tmp / "elsewhere/victim";
    const Case cases[] = {
        {"link to a file", [&](const std::string& at) { std::filesystem::create_symlink(victim, at); }},
        {"dangling link", [&](const std::string& at) { std::filesystem::create_symlink(tmp / "elsewhere/none", at); }},
        {"folder", [](const std::string& at) { std::filesystem::create_directory(at); }},
        {"named pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
    };
    const std::string dir = tmp / "logs";
    const std::string log = dir + "/Orvantis.log";
    // When something is moved aside, an ERROR line naming its new path comes first in the new log.
    const std::string note = "2026-12-13 10:20:30 [ERROR] Log path was not a regular file; moved it aside to ";
    for (const Case& c : cases) {
        // Each case starts from an empty log folder and a fresh victim file.
        std::filesystem::remove_all(dir);
        WriteFile(victim, "precious");
        std::filesystem::create_directories(dir);
        c.plant(log);
        // Init's housekeeping finds the planted object and renames it to
        // Orvantis_<stamp>_moved.log.
        Logger::Init(dir);  // housekeeping
        Logger::Info("first");
        EXPECT_EQ(ReadFileText(log), note + dir + "/Orvantis_20261213_102030_moved.log\r\n" +
                                         "2026-12-13 10:20:30 [INFO] first\r\n") << c.name;

        std::filesystem::remove(log);
        // Planted again with the clock unchanged, so no housekeeping runs; the write path itself
        // finds it, and the name _moved is taken, so it becomes _moved_2.
        c.plant(log);  // between two housekeeping runs
        Logger::Info("second");
        EXPECT_EQ(ReadFileText(log), note + dir + "/Orvantis_20261213_102030_moved_2.log\r\n" +
                                         "2026-12-13 10:20:30 [INFO] second\r\n") << c.name;
        // LinkStat does not follow links, so this shows the planted object itself was renamed and
        // kept its kind, rather than its content being copied into a regular file.
        EXPECT_FALSE(platform::LinkStat(dir + "/Orvantis_20261213_102030_moved_2.log")->isRegular) << c.name;
        EXPECT_EQ(ReadFileText(victim), "precious") << c.name;
        // Reset per case so the next case's Init starts from nothing.
        Logger::Reset();
    }
}

// A member of the group swaps the shared log folder for a link to a folder of root's: the
// services' log, its rotation and its retention stay out of that folder.
TEST_F(LoggerTest, MemberLinkInPlaceOfTheLogFolderLeadsNowhere) {
    if (!test::RunningAsRoot()) GTEST_SKIP() << "planting another user's link needs root";
    const std::string data = tmp / "data";
    const std::string outside = tmp / "root-home";
    test::MakeShared(data);
    std::filesystem::create_directories(outside);
    const std::string old = outside + "/Orvantis_20200101_000000.log";
    WriteFile(old, "root's own");
    // Thirty days old, so retention would delete it if it ever ran inside the linked folder.
    ASSERT_TRUE(platform::SetLastWriteTime(old, clock.UtcNowMs() - 30 * kDayMs));
    test::PlantMemberLink(outside, data + "/logs");

    Logger::Init(data + "/logs");
    Logger::Info("a line of the service");
    // Two housekeeping periods pass, so the next line is due to run housekeeping; a forced run
    // follows as well.
    clock.Advance(2 * Logger::kHousekeepingPeriodMs);
    Logger::Info("a line after housekeeping");
    Logger::RunHousekeeping(true);

    // After lines, due housekeeping and a forced run, the linked folder holds only its own old
    // file, unchanged.
    EXPECT_EQ(test::NamesIn(outside), std::vector<std::string>{"Orvantis_20200101_000000.log"});
    EXPECT_EQ(ReadFileText(old), "root's own");
}

// tmp/file is a regular file, so the folder file/sub cannot be made; logging must neither fail
// loudly nor touch the blocking file.
TEST_F(LoggerTest, UnwritableLogDropsLinesQuietly) {
    WriteFile(tmp / "file", "x");
    Logger::Init(tmp / "file/sub");
    Logger::Info("nowhere to go");
    EXPECT_EQ(ReadFileText(tmp / "file"), "x");
}

// Real clock: threads race on the file for real.
TEST(LoggerThreadsTest, LinesFromManyThreadsNeverInterleave) {
    TempDir tmp;
    Logger::Init(tmp.path());
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Lines of different lengths, each filled with its own letter.
                const size_t len = 200 + static_cast<size_t>((t * 131 + i * 17) % 1500);
                std::string msg = "t" + std::to_string(t) + " i" + std::to_string(i) + " ";
                msg.append(len, static_cast<char>('a' + t));
                Logger::Info(msg);
            }
        });
    }
    for (auto& th : threads) th.join();
    // There is no fixture TearDown here, so the logger is reset before the file is checked.
    Logger::Reset();

    const std::vector<std::string> lines = SplitCrLf(ReadFileText(tmp / "Orvantis.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // The prefix is 27 characters: a 10-character date, a space, an 8-character time, a space,
    // "[INFO]" and a space.
    const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] )");
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : lines) {
        ASSERT_GT(line.size(), 27u);
        ASSERT_TRUE(std::regex_match(line.substr(0, 27), prefix)) << line.substr(0, 120);
        std::istringstream rest(line.substr(27));
        char tc = 0, ic = 0;
        int t = -1, i = -1;
        std::string fill, extra;
        // "t3 i17 ddd..." is read as 't', 3, 'i', 17 and then the fill word.
        rest >> tc >> t >> ic >> i >> fill;
        ASSERT_TRUE(tc == 't' && ic == 'i' && t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.substr(0, 120);
        // Nothing may follow the fill; a second line glued on would leave another token.
        EXPECT_FALSE(rest >> extra) << line.substr(0, 120);
        EXPECT_EQ(fill.size(), 200 + static_cast<size_t>((t * 131 + i * 17) % 1500));
        EXPECT_EQ(fill.find_first_not_of(static_cast<char>('a' + t)), std::string::npos);
        seen.insert({t, i});
    }
    // With 1200 lines and 1200 distinct (thread, line) pairs, each line appears exactly once.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace orv
