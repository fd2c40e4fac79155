/*
 * Checks `CacheUsage`, which after one full walk keeps the cache figures (decodable audio files
 * under the category folders, and bytes of every file in the data directory) up to date from
 * directory-watcher events, and reports them through `Current()`. Each parameterised case makes
 * one kind of filesystem change between two calls and compares the result with `WalkCacheFigures`
 * while `FullWalks()` stays at one, with the media folder both inside and outside the data
 * directory. `ScriptedWatcher` wraps the system watcher to run out of watches or report an
 * overflow on demand, and `WatcherSupply` hands such watchers to `CacheUsage` through its factory.
 * The remaining tests check the fallback to walking on every call, the retry after `kRetryCalls`
 * calls, and the fresh watcher after an overflow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "helpers/TempDir.h"
#include "media/CacheNames.h"
#include "media/CacheUsage.h"
#include "platform/DirectoryWatcher.h"

namespace orv {

// For gtest's messages (found by argument-dependent lookup).
void PrintTo(const CacheFigures& f, std::ostream* os) {
    *os << "{songs " << f.cachedSongs << ", bytes " << f.dataBytes << "}";
}

namespace test {
namespace {

namespace fs = std::filesystem;

// Where the category folders lie: in the data directory (the default), or beside it.
enum class MediaPlace { InsideData, OutsideData };

// A data directory with a few files everywhere, the category folders per `media`, and a
// folder outside both to move things in from and out to.
struct Layout {
    // With the media folder inside the data directory, the category files count toward `dataBytes`
    // as well as toward songs; outside it, they count only as songs. The log and status files (50
    // and 9 bytes) add bytes but no songs.
    explicit Layout(MediaPlace media) {
        config.data_dir = dir / "data";
        config.media_dir = media == MediaPlace::InsideData ? config.data_dir : dir / "media";
        config.cache_dir = CombinePath(config.data_dir, "cache");
        config.log_dir = CombinePath(config.data_dir, "logs");
        Put("music/base.mp3", 100);
        Put("ad/sub/base.WAV", 20);
        Put("content/base.wma", 3);
        Put("content/notes.txt", 7);
        // 50 bytes in the data directory that are never a song.
        WriteFile(CombinePath(config.log_dir, "Orvantis.log"), std::string(50, 'l'));
        WriteFile(CombinePath(config.cache_dir, "runtime_status.ini"), std::string(9, 's'));
        fs::create_directories(Outside(""));
    }

    // A path below the media folder ("music/x.mp3").
    std::string Media(const std::string& rel) const { return CombinePath(config.media_dir, rel); }
    // A sibling of the data and media folders, used as the place that files are moved in from and
    // out to.
    std::string Outside(const std::string& rel) const { return CombinePath(dir / "outside", rel); }
    void Put(const std::string& rel, size_t bytes) const { WriteFile(Media(rel), std::string(bytes, 'x')); }

    // Declared before `config`, so it exists while the constructor builds paths from it.
    TempDir dir;
    AppConfig config;
};

// A change made between two calls of Current().
struct Case {
    const char* name;
    // The first `Current()` runs after `before`, so whatever `before` makes is counted by the
    // initial walk and not by events.
    std::function<void(Layout&)> before;  // before the first call (may be empty)
    std::function<void(Layout&)> change;
};

// Gives gtest readable names for the parameters in its failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(MediaPlace m, std::ostream* os) {
    *os << (m == MediaPlace::InsideData ? "media in data" : "media outside");
}

// Used as `before` by cases that need no setup.
void Nothing(Layout&) {}

const Case kCases[] = {
    {"AddFiles", Nothing,
     [](Layout& l) {
         // Mixed-case ".Mp3" and ".flac" also count as songs; "other.log" adds only its 2 bytes.
         l.Put("music/a.mp3", 1000);
         l.Put("ad/b.Mp3", 10);
         l.Put("content/c.flac", 5);
         WriteFile(CombinePath(l.config.log_dir, "other.log"), "zz");
     }},
    {"RemoveFiles", [](Layout& l) { l.Put("music/gone.wav", 30); },
     [](Layout& l) {
         // `gone.wav` was counted by the first walk, so its removal has to be taken off.
         fs::remove(l.Media("music/gone.wav"));
         fs::remove(l.Media("content/notes.txt"));
     }},
    {"RenameChangesPlayable", Nothing,
     [](Layout& l) {
         // Renaming changes what is playable while the bytes stay: `base.mp3` stops being a song
         // and `notes.wav` becomes one.
         fs::rename(l.Media("music/base.mp3"), l.Media("music/base.txt"));
         fs::rename(l.Media("content/notes.txt"), l.Media("content/notes.wav"));
     }},
    {"MoveFileIn", [](Layout& l) { WriteFile(l.Outside("in.mp3"), std::string(77, 'i')); },
     [](Layout& l) { fs::rename(l.Outside("in.mp3"), l.Media("ad/in.mp3")); }},
    {"MoveFileOut", Nothing, [](Layout& l) { fs::rename(l.Media("music/base.mp3"), l.Outside("base.mp3")); }},
    {"MoveBetweenCategories", Nothing,
     [](Layout& l) { fs::rename(l.Media("music/base.mp3"), l.Media("ad/sub/moved.mp3")); }},
    {"NewSubfoldersWithFiles", Nothing,
     [](Layout& l) {
         l.Put("music/new/deeper/a.mp3", 11);
         l.Put("music/new/b.wav", 12);
         l.Put("music/new/deeper/c.wav", 13);  // after the new folders are watched
     }},
    {"PopulatedFolderMovedIn",
     [](Layout& l) {
         // A populated tree outside, later moved in whole, so its files arrive without a single
         // file event inside the media folder.
         WriteFile(l.Outside("album/one.mp3"), std::string(40, '1'));
         WriteFile(l.Outside("album/cd2/two.mp3"), std::string(41, '2'));
     },
     [](Layout& l) {
         fs::rename(l.Outside("album"), l.Media("music/album"));
         l.Put("music/album/cd2/three.mp3", 42);  // and the moved folders are watched too
     }},
    {"SubfolderRemoved", [](Layout& l) { l.Put("music/old/deep/x.mp3", 60); },
     [](Layout& l) { fs::remove_all(l.Media("music/old")); }},
    {"SubfolderMovedOut", Nothing, [](Layout& l) { fs::rename(l.Media("ad/sub"), l.Outside("sub")); }},
    {"SubfolderRenamedThenWrittenTo", Nothing,
     [](Layout& l) {
         // The watch must follow the folder under its new name; the write below the old name
         // outside must not be counted.
         fs::rename(l.Media("ad/sub"), l.Media("ad/renamed"));
         l.Put("ad/renamed/later.mp3", 8);
         WriteFile(l.Outside("sub/ignored.mp3"), "not ours");  // the old name, recreated outside
     }},
    {"SubfolderMovedOutAndBack", Nothing,
     [](Layout& l) {
         // A file written while the folder is away has to be counted once the folder comes back.
         fs::rename(l.Media("ad/sub"), l.Outside("sub"));
         WriteFile(l.Outside("sub/while-away.mp3"), "w");
         fs::rename(l.Outside("sub"), l.Media("ad/sub"));
     }},
    {"FileGrowsAndShrinks", Nothing,
     [](Layout& l) {
         {
             // One hundred flushed appends give many modify events, which together must amount to
             // a 100,000-byte growth.
             std::ofstream out(l.Media("music/base.mp3"), std::ios::app | std::ios::binary);
             for (int i = 0; i < 100; ++i) out << std::string(1000, 'g') << std::flush;
         }
         fs::resize_file(l.Media("content/notes.txt"), 2);
     }},
    {"ReplacedByRename", Nothing,
     [](Layout& l) {
         // Writing a ".tmp" file and renaming it over the song changes `base.mp3` from 100 to 333
         // bytes without its name ever being missing.
         WriteFile(l.Media("music/base.mp3.tmp"), std::string(333, 'n'));
         fs::rename(l.Media("music/base.mp3.tmp"), l.Media("music/base.mp3"));
     }},
    {"FileReplacedByFolderAndBack", Nothing,
     [](Layout& l) {
         // A folder named "base.mp3" is not a song, but the file inside it is.
         fs::remove(l.Media("music/base.mp3"));
         l.Put("music/base.mp3/inner.mp3", 5);
         // A file, then a folder, then a file again under the same name, ending at 4 bytes.
         fs::remove_all(l.Media("content/base.wma"));
         fs::create_directory(l.Media("content/base.wma"));
         fs::remove(l.Media("content/base.wma"));
         l.Put("content/base.wma", 4);
     }},
    {"FolderReplacedByAnother", Nothing,
     [](Layout& l) {
         // The old folder's watch must not linger and count toward the new folder of the same
         // name.
         fs::remove_all(l.Media("ad/sub"));
         l.Put("ad/sub/fresh.mp3", 16);
     }},
    {"LinkToHugeSparseFile",
     [](Layout& l) {
         const std::string huge = l.Outside("huge.bin");
         WriteFile(huge, "");
         fs::resize_file(huge, uint64_t{5} << 40);  // 5 TiB, nothing allocated
     },
     [](Layout& l) {
         // Each link counts only its own size, the length of the target path, so the 5 TiB target
         // adds almost nothing.
         fs::create_symlink(l.Outside("huge.bin"), l.Media("music/huge.mp3"));
         fs::create_symlink(l.Outside("huge.bin"), CombinePath(l.config.log_dir, "huge.log"));
     }},
    {"LinkedFolderNotEntered", [](Layout& l) { WriteFile(l.Outside("linked/a.mp3"), "a"); },
     [](Layout& l) {
         // Links to folders are never entered: `b.mp3`, written through the target later, must not
         // count, and `ad/loop` points back into the data directory, which would otherwise form a
         // cycle.
         fs::create_directory_symlink(l.Outside("linked"), l.Media("music/linked"));
         fs::create_directory_symlink(l.config.data_dir, l.Media("ad/loop"));
         WriteFile(l.Outside("linked/b.mp3"), "b");
     }},
    {"DanglingLinkAndRetarget", Nothing,
     [](Layout& l) {
         // A dangling link still counts as a song by its name.
         fs::create_symlink(l.Outside("nowhere.mp3"), l.Media("music/dangling.mp3"));
         fs::create_symlink(l.Outside("x"), l.Media("content/relink.wav"));
         fs::remove(l.Media("content/relink.wav"));
         // Retargeting to a longer path changes the link's size without changing its name.
         fs::create_symlink(l.Outside("a-much-longer-target-name"), l.Media("content/relink.wav"));
     }},
    {"CategoryFolderRemovedAndRecreated", Nothing,
     [](Layout& l) {
         // The whole category folder goes, and the recreated one must be watched anew.
         fs::remove_all(l.Media("ad"));
         l.Put("ad/again.mp3", 90);
     }},
    {"CategoryFolderCreatedLater", [](Layout& l) { fs::remove_all(l.Media("content")); },
     [](Layout& l) { l.Put("content/first.mp3", 19); }},
    {"MediaFolderRenamed", Nothing,
     [](Layout& l) {
         // Above the category folders: no watch of a category tree sees it.
         if (l.config.media_dir == l.config.data_dir) {
             // With media inside data, the category folder itself is renamed, since the media
             // folder is the data directory.
             fs::rename(l.Media("music"), l.Media("music.old"));
         } else {
             fs::rename(l.config.media_dir, l.Outside("media.old"));
         }
     }},
    {"DataDirRemovedAndRecreated", Nothing,
     [](Layout& l) {
         // Removes the data directory along with its logs, then recreates one 3-byte log.
         fs::remove_all(l.config.data_dir);
         WriteFile(CombinePath(l.config.log_dir, "Orvantis.log"), "new");
     }},
};

class CacheUsageCaseTest : public ::testing::TestWithParam<std::tuple<Case, MediaPlace>> {};

// After the change, the figures kept by events equal those of a full walk, without a walk.
TEST_P(CacheUsageCaseTest, FiguresEqualTheFullWalk) {
    // Each parameter is one change case paired with one placement of the media folder.
    const auto& [c, media] = GetParam();
    Layout l(media);
    c.before(l);
    CacheUsage usage(l.config);
    const CacheFigures first = usage.Current();
    // ASSERT rather than EXPECT, because the later checks mean nothing if the initial walk is
    // already wrong.
    ASSERT_EQ(first, WalkCacheFigures(l.config));
    ASSERT_TRUE(usage.Watching());

    c.change(l);
    const CacheFigures expected = WalkCacheFigures(l.config);
    EXPECT_EQ(usage.Current(), expected);
    // A count of one means the change was followed by events alone, with no second walk.
    EXPECT_EQ(usage.FullWalks(), 1u);  // by the events alone
    EXPECT_TRUE(usage.Watching());
    // Unchanged later: nothing left over in the queue, nothing counted twice.
    EXPECT_EQ(usage.Current(), expected);
    EXPECT_EQ(usage.Current(), expected);
}

// Test names join the case name with the placement, e.g. "AddFiles_MediaInData".
INSTANTIATE_TEST_SUITE_P(Changes, CacheUsageCaseTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(MediaPlace::InsideData, MediaPlace::OutsideData)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == MediaPlace::InsideData ? "_MediaInData"
                                                                                       : "_MediaOutside");
                         });

TEST(CacheUsageTest, FiguresOfTheLayout) {
    Layout l(MediaPlace::InsideData);
    CacheUsage usage(l.config);
    // base.mp3, base.WAV, base.wma; every file of the data directory.
    EXPECT_EQ(usage.Current(), (CacheFigures{3, 100 + 20 + 3 + 7 + 50 + 9}));
}

// A link counts as itself: a few bytes (the length of the path it holds), never its target.
TEST(CacheUsageTest, LinkToHugeFileCountsItsOwnSize) {
    Layout l(MediaPlace::InsideData);
    const std::string huge = l.Outside("huge.bin");
    WriteFile(huge, "");
    fs::resize_file(huge, uint64_t{5} << 40);
    CacheUsage usage(l.config);
    const CacheFigures before = usage.Current();
    fs::create_symlink(huge, l.Media("music/huge.mp3"));
    const CacheFigures after = usage.Current();
    // The size of a link is the length of the path it stores, here `huge.size()`, never the 5 TiB
    // of its target.
    EXPECT_EQ(after.dataBytes, before.dataBytes + huge.size());
    EXPECT_EQ(after.cachedSongs, before.cachedSongs + 1);  // its name is playable
    EXPECT_EQ(after, WalkCacheFigures(l.config));
}

// Polls every 50 ms until the figures match or the limit passes, because changes made by another
// process arrive as events only after a delay.
bool WaitFor(CacheUsage& usage, const CacheFigures& wanted, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (usage.Current() == wanted) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Another process (a person with a shell) adds and removes a file; polled as the scheduler
// does, the figures follow within a few seconds.
TEST(CacheUsageTest, FileAddedOrRemovedByHandShowsWithinSeconds) {
    Layout l(MediaPlace::InsideData);
    CacheUsage usage(l.config);
    const CacheFigures before = usage.Current();
    const std::string file = l.Media("music/by hand.mp3");
    // A separate shell writes 4096 bytes to a name with a space, hence the quotes, so the change
    // can reach `usage` only through its watcher.
    ASSERT_EQ(std::system(("head -c 4096 /dev/zero > '" + file + "'").c_str()), 0);
    EXPECT_TRUE(WaitFor(usage, CacheFigures{before.cachedSongs + 1, before.dataBytes + 4096}, std::chrono::seconds(5)));
    ASSERT_EQ(std::system(("rm '" + file + "'").c_str()), 0);
    EXPECT_TRUE(WaitFor(usage, before, std::chrono::seconds(5)));
    // Both changes were followed by events, with no walk beyond the first.
    EXPECT_EQ(usage.FullWalks(), 1u);
}

// The system's watcher, with failures on demand.
class ScriptedWatcher : public platform::DirectoryWatcher {
public:
    explicit ScriptedWatcher(int watchBudget) : budget(watchBudget), real_(platform::CreateDirectoryWatcher()) {}

    platform::WatchResult Watch(const std::string& folder, bool followLink) override {
        // A budget of zero refuses with id -1 and `Exhausted`; a positive budget grants the watch
        // and counts down, and a negative one never counts down.
        if (budget == 0) return platform::WatchResult{-1, platform::WatchError::Exhausted};
        if (budget > 0) --budget;
        return real_->Watch(folder, followLink);
    }
    void Unwatch(int32_t id) override { real_->Unwatch(id); }
    void Drain(std::vector<platform::WatchEvent>& out) override {
        real_->Drain(out);
        // The overflow is appended after the real events and sent only once.
        if (overflowNext) out.push_back(platform::WatchEvent{-1, platform::WatchEventKind::Overflow, {}});
        overflowNext = false;
    }

    bool overflowNext = false;
    int budget;  // watches it still grants; negative: no limit

private:
    std::unique_ptr<platform::DirectoryWatcher> real_;
};

// Makes ScriptedWatchers, each with the next budget of the list, and keeps the last one.
struct WatcherSupply {
    // The factory captures `this`, so the supply has to outlive the `CacheUsage` it was given to.
    // `made` counts calls, including those that return null, and `last` points to a watcher that
    // `CacheUsage` owns.
    CacheUsage::WatcherFactory Factory() {
        return [this]() -> std::unique_ptr<platform::DirectoryWatcher> {
            ++made;
            if (noWatcher) return nullptr;
            auto w = std::make_unique<ScriptedWatcher>(budget);
            last = w.get();
            return w;
        };
    }
    int made = 0;
    bool noWatcher = false;
    int budget = -1;
    ScriptedWatcher* last = nullptr;
};

TEST(CacheUsageTest, OverflowRebuildsByAFullWalkAndWatchesOn) {
    Layout l(MediaPlace::OutsideData);
    WatcherSupply supply;
    CacheUsage usage(l.config, supply.Factory());
    // The first call does the initial walk and starts watching.
    usage.Current();
    l.Put("music/a.mp3", 5);
    l.Put("ad/new/b.mp3", 6);
    fs::remove(l.Media("content/base.wma"));
    // The changes above are then treated as lost, so only a full walk can give the right figures.
    supply.last->overflowNext = true;
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    EXPECT_EQ(usage.FullWalks(), 2u);
    // A new watcher replaces the one that overflowed, so no stale events from it are applied
    // afterwards.
    EXPECT_EQ(supply.made, 2);  // a fresh watcher: nothing stale queued
    EXPECT_TRUE(usage.Watching());

    l.Put("ad/new/c.mp3", 7);
    WriteFile(CombinePath(l.config.log_dir, "x"), "x");
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    // After the rebuild, events alone keep the figures right again.
    EXPECT_EQ(usage.FullWalks(), 2u);
}

TEST(CacheUsageTest, WatchLimitFallsBackToFullWalksAndRetriesLater) {
    Layout l(MediaPlace::InsideData);
    WatcherSupply supply;
    // Too few watches for the folders, so the first call finds it cannot watch them all and does
    // not use events.
    supply.budget = 3;  // fewer than the folders
    CacheUsage usage(l.config, supply.Factory());
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    EXPECT_FALSE(usage.Watching());

    // Every call walks until the retry, and is right all along.
    supply.budget = -1;
    // Each call until the retry walks again and gives the right figures; no new watcher is made
    // meanwhile.
    for (int i = 0; i < CacheUsage::kRetryCalls; ++i) {
        l.Put("music/f" + std::to_string(i) + ".mp3", static_cast<size_t>(i));
        ASSERT_EQ(usage.Current(), WalkCacheFigures(l.config)) << i;
        ASSERT_FALSE(usage.Watching());
    }
    EXPECT_EQ(supply.made, 1);
    // One initial walk plus one walk for each call in the loop.
    EXPECT_EQ(usage.FullWalks(), 1u + CacheUsage::kRetryCalls);

    // The retry watches everything this time.
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    // The retry makes a second watcher, which now has an unlimited budget.
    EXPECT_EQ(supply.made, 2);
    EXPECT_TRUE(usage.Watching());
    const uint64_t walks = usage.FullWalks();
    fs::remove(l.Media("music/f3.mp3"));
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    EXPECT_EQ(usage.FullWalks(), walks);
}

TEST(CacheUsageTest, WatchLimitReachedByANewFolderFallsBack) {
    Layout l(MediaPlace::OutsideData);
    WatcherSupply supply;
    CacheUsage usage(l.config, supply.Factory());
    usage.Current();
    ASSERT_TRUE(usage.Watching());
    // The running watcher's budget runs out with the next new folder.
    supply.last->budget = 0;
    l.Put("music/new/a.mp3", 3);
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    // One failed watch is enough to stop using events, and the figures still come from a walk.
    EXPECT_FALSE(usage.Watching());
    l.Put("music/new/b.mp3", 4);
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
}

TEST(CacheUsageTest, NoWatcherWalksEveryCall) {
    Layout l(MediaPlace::InsideData);
    WatcherSupply supply;
    // The factory returns null, so every call walks.
    supply.noWatcher = true;
    CacheUsage usage(l.config, supply.Factory());
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    l.Put("ad/x.mp3", 12);
    EXPECT_EQ(usage.Current(), WalkCacheFigures(l.config));
    EXPECT_FALSE(usage.Watching());
    EXPECT_EQ(usage.FullWalks(), 2u);
}

TEST(CacheUsageTest, MissingFoldersCountNothingUntilTheyAppear) {
    TempDir dir;
    AppConfig config;
    config.data_dir = dir / "data";
    config.media_dir = dir / "media";
    CacheUsage usage(config);
    // Neither folder exists yet: zero songs and zero bytes.
    EXPECT_EQ(usage.Current(), (CacheFigures{0, 0}));
    WriteFile(CombinePath(config.data_dir, "a"), "abc");
    WriteFile(CombinePath(config.CategoryDir("music"), "a.mp3"), "abcd");
    // The 4-byte song lies in the media folder, outside data, so only data's 3 bytes count; it was
    // picked up without a second walk, even though the folders were missing at the start.
    EXPECT_EQ(usage.Current(), (CacheFigures{1, 3}));
    EXPECT_TRUE(usage.Watching());
    EXPECT_EQ(usage.FullWalks(), 1u);
}

// The full walk's own rules: links are never followed, names decide what is audio (every format
// the decoder plays).
TEST(CountDecodableAudioFilesTest, CountsByNameAndNeverFollowsLinks) {
    TempDir tmp;
    WriteFile(tmp / "m/a.mp3", "");
    WriteFile(tmp / "m/B.WAV", "");
    WriteFile(tmp / "m/c.wma", "");
    WriteFile(tmp / "m/d.flac", "");
    WriteFile(tmp / "m/o.Ogg", "");
    WriteFile(tmp / "m/p.m4a", "");
    WriteFile(tmp / "m/q.opus", "");
    WriteFile(tmp / "m/e.mp3.txt", "");
    WriteFile(tmp / "m/sub/deeper/f.mp3", "");
    fs::create_directory(tmp / "m/folder.mp3");  // a folder's own name does not count
    WriteFile(tmp / "elsewhere/g.mp3", "");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "m/linked");
    fs::create_directory_symlink(tmp / "m", tmp / "m/sub/loop");
    fs::create_symlink(tmp / "elsewhere/g.mp3", tmp / "m/link.mp3");
    fs::create_symlink(tmp / "nowhere", tmp / "m/dangling.wav");
    // Eight audio files found by name, plus `link.mp3` and the dangling `dangling.wav`, which
    // count by their own names. The linked folder, the loop and "e.mp3.txt" are not counted.
    EXPECT_EQ(CountDecodableAudioFiles(tmp / "m"), 10);
    // A missing folder counts zero, without an error.
    EXPECT_EQ(CountDecodableAudioFiles(tmp / "missing"), 0);
    // The rule takes the joined path: a name of 4 characters is enough there.
    WriteFile(tmp / "short/.mp3", "");
    // ".mp3" alone is not audio by name (see `IsDecodableAudioFile`), yet it counts here through
    // the joined path.
    EXPECT_EQ(CountDecodableAudioFiles(tmp / "short"), 1);
}

}  // namespace
}  // namespace test
}  // namespace orv
