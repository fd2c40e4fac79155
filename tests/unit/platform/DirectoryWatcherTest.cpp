/*
 * Checks the directory watcher made by CreateDirectoryWatcher: which event kind and entry name
 * each change in a watched folder produces, and how Watch answers for bad paths and links. Every
 * parameterised case builds folders "w" and "o", runs an optional setup before watching, watches
 * both, then makes one change and drains the queue. An event must carry the id Watch returned for
 * "w", so a move between the two folders is told apart by folder. A second test covers watch
 * errors, id reuse through a link, one-level depth and Unwatch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers/TempDir.h"
#include "platform/DirectoryWatcher.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// Drain appends what is queued to the vector; wrapping it gives a fresh list per call.
std::vector<WatchEvent> DrainAll(DirectoryWatcher& w) {
    std::vector<WatchEvent> out;
    w.Drain(out);
    return out;
}

// All three fields must match; other events in the list are allowed, since one change can raise
// several.
bool Has(const std::vector<WatchEvent>& events, int32_t folder, WatchEventKind kind, const std::string& name) {
    for (const auto& e : events) {
        if (e.folder == folder && e.kind == kind && e.name == name) return true;
    }
    return false;
}

struct Case {
    const char* name;
    std::function<void(const TempDir&)> before;
    std::function<void(const TempDir&)> change;
    WatchEventKind kind;
    const char* entry;  // in the watched folder "w"
};

// A rename inside "w" raises both a MovedOut for the old name and a MovedIn for the new one; a
// case checks one event, so the rename appears twice. A link to a missing target still counts as
// Created, and losing the watched folder itself gives FolderGone with an empty name.
const Case kCases[] = {
    {"Create", nullptr, [](const TempDir& t) { WriteFile(t / "w/a", ""); }, WatchEventKind::Created, "a"},
    {"CreateFolder", nullptr, [](const TempDir& t) { fs::create_directory(t / "w/d"); }, WatchEventKind::Created, "d"},
    {"Write", [](const TempDir& t) { WriteFile(t / "w/a", ""); }, [](const TempDir& t) { WriteFile(t / "w/a", "x"); },
     WatchEventKind::Changed, "a"},
    {"Truncate", [](const TempDir& t) { WriteFile(t / "w/a", "xyz"); },
     [](const TempDir& t) { fs::resize_file(t / "w/a", 1); }, WatchEventKind::Changed, "a"},
    {"Remove", [](const TempDir& t) { WriteFile(t / "w/a", ""); }, [](const TempDir& t) { fs::remove(t / "w/a"); },
     WatchEventKind::Removed, "a"},
    {"MoveIn", [](const TempDir& t) { WriteFile(t / "o/a", ""); },
     [](const TempDir& t) { fs::rename(t / "o/a", t / "w/b"); }, WatchEventKind::MovedIn, "b"},
    {"MoveOut", [](const TempDir& t) { WriteFile(t / "w/a", ""); },
     [](const TempDir& t) { fs::rename(t / "w/a", t / "o/a"); }, WatchEventKind::MovedOut, "a"},
    {"RenameOld", [](const TempDir& t) { WriteFile(t / "w/a", ""); },
     [](const TempDir& t) { fs::rename(t / "w/a", t / "w/b"); }, WatchEventKind::MovedOut, "a"},
    {"RenameNew", [](const TempDir& t) { WriteFile(t / "w/a", ""); },
     [](const TempDir& t) { fs::rename(t / "w/a", t / "w/b"); }, WatchEventKind::MovedIn, "b"},
    {"Link", nullptr, [](const TempDir& t) { fs::create_symlink(t / "nowhere", t / "w/l"); }, WatchEventKind::Created,
     "l"},
    {"FolderRemoved", nullptr, [](const TempDir& t) { fs::remove(t / "w"); }, WatchEventKind::FolderGone, ""},
    {"FolderMoved", nullptr, [](const TempDir& t) { fs::rename(t / "w", t / "o/w"); }, WatchEventKind::FolderGone, ""},
};

class DirectoryWatcherCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(DirectoryWatcherCaseTest, ReportsTheChange) {
    const Case& c = GetParam();
    TempDir t;
    fs::create_directories(t / "w");
    fs::create_directories(t / "o");
    // The setup runs before Watch, so its own events are not queued.
    if (c.before) c.before(t);
    auto watcher = CreateDirectoryWatcher();
    ASSERT_TRUE(watcher);
    // Links are not followed here; the second test shows true is what lets a link lead on.
    const WatchResult w = watcher->Watch(t / "w", false);
    ASSERT_EQ(w.error, WatchError::None);
    // Watching "o" as well means a move between the folders is seen from both sides, and the later
    // check on w.id shows the event for "w" is filed under w.
    const WatchResult other = watcher->Watch(t / "o", false);
    ASSERT_EQ(other.error, WatchError::None);
    // The queue must start empty, so every event drained after the change is caused by it.
    EXPECT_TRUE(DrainAll(*watcher).empty());
    c.change(t);
    // inotify queues an event before the call that caused it returns.
    const auto events = DrainAll(*watcher);
    EXPECT_TRUE(Has(events, w.id, c.kind, c.entry)) << events.size() << " events";
    // One Drain empties the queue; nothing arrives later for the same change.
    EXPECT_TRUE(DrainAll(*watcher).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectoryWatcherCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryWatcherTest, WatchErrorsAndIds) {
    TempDir t;
    fs::create_directories(t / "w/sub");
    WriteFile(t / "file", "");
    fs::create_directory_symlink(t / "w", t / "link");
    auto watcher = CreateDirectoryWatcher();
    ASSERT_TRUE(watcher);
    const WatchResult w = watcher->Watch(t / "w", false);
    ASSERT_EQ(w.error, WatchError::None);
    // A missing path is reported the same as a regular file, not as a separate error.
    EXPECT_EQ(watcher->Watch(t / "missing", false).error, WatchError::NotAFolder);
    EXPECT_EQ(watcher->Watch(t / "file", false).error, WatchError::NotAFolder);
    // A link leads on only when asked to, and then to the same folder and id.
    EXPECT_EQ(watcher->Watch(t / "link", false).error, WatchError::NotAFolder);
    const WatchResult viaLink = watcher->Watch(t / "link", true);
    EXPECT_EQ(viaLink.error, WatchError::None);
    // Reaching a watched folder through a link gives back the id already in use rather than a
    // second watch.
    EXPECT_EQ(viaLink.id, w.id);
    // Watches are one folder deep.
    WriteFile(t / "w/sub/deep", "");
    EXPECT_TRUE(DrainAll(*watcher).empty());

    // After Unwatch, changes are no longer reported (only the end of the watch may be).
    watcher->Unwatch(w.id);
    WriteFile(t / "w/after", "");
    // After Unwatch, either nothing or only FolderGone events may be reported.
    for (const auto& e : DrainAll(*watcher)) EXPECT_EQ(e.kind, WatchEventKind::FolderGone);
}

}  // namespace
}  // namespace orv::platform
