/*
 * Checks the platform file layer against links, pipes and other non-regular files, and the error
 * each refusal carries. Calls made inside group-writable or shared folders must not pass a link
 * planted on the way or at the file, while links the own user made in their own folders still lead
 * on. Other tests pin results the callers rely on: errno-style codes on failure and zero on
 * success, head reads with the whole size, modes set despite the umask, owner and write-permission
 * checks on opened files, link and target stats, no-replace renames, millisecond times, durable
 * appends, prefix dropping by file id and a locked open that follows a replaced file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "helpers/SharedFolder.h"
#include "helpers/TempDir.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/RegularFile.h"

namespace orv::platform {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

// The log, cache and data folders are group-writable and root services write into them:
// a link planted there must not redirect a write to a file elsewhere.
TEST(FileSystemTest, AppendDoesNotFollowALinkAtTheTarget) {
    // The log's name is used for the link, matching the file the service appends to.
    TempDir tmp;
    WriteFile(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", tmp / "Orvantis.log");
    // The append must fail outright instead of writing through the link.
    EXPECT_FALSE(AppendToFile(tmp / "Orvantis.log", "line\r\n"));
    EXPECT_EQ(ReadFileText(tmp / "victim"), "precious");
}

TEST(FileSystemTest, AtomicWriteReplacesALinkNotItsTarget) {
    TempDir tmp;
    WriteFile(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", tmp / "runtime_status.ini");
    // The write lands in a new regular file that takes the link's place; the link's target keeps
    // its bytes.
    ASSERT_TRUE(WriteFileAtomic(tmp / "runtime_status.ini", "[status]\n", false));
    EXPECT_EQ(ReadFileText(tmp / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp / "runtime_status.ini"));
    EXPECT_EQ(ReadFileText(tmp / "runtime_status.ini"), "[status]\n");
}

// Root's calls below the shared folder: a link a member put on the way (here in place of a
// folder) or at the file itself leads nowhere, whatever the call; nothing outside is read,
// opened, written, moved or removed.
TEST(FileSystemTest, NoCallGoesThroughALinkAnotherUserPlantedInASharedFolder) {
    // PlantMemberLink makes links owned by another user, which only root can do.
    if (!test::RunningAsRoot()) GTEST_SKIP() << "planting another user's link needs root";
    TempDir tmp;
    const std::string data = tmp / "data";
    const std::string outside = tmp / "outside";
    // The shared folder is "data"; everything the calls may touch lies under it, while "outside"
    // holds what they must not reach.
    test::MakeShared(data);
    WriteFile(outside + "/victim", "precious");
    std::filesystem::create_directory(outside + "/folder");
    // "logs" becomes a link to the outside folder, so any path through it leaves the shared folder
    // on the way; "tick" is a link at the file itself.
    test::PlantMemberLink(outside, data + "/logs");
    test::PlantMemberLink(outside + "/victim", data + "/tick");
    // Root's own link, but in a folder others write: it could have been moved there.
    ASSERT_EQ(::symlink(outside.c_str(), (data + "/cache").c_str()), 0);

    // Every case aiming at this path has to pass the planted "logs" link to reach anything.
    const std::string victim = data + "/logs/victim";
    const struct {
        const char* what;
        std::function<bool()> call;  // true when it got through
    } cases[] = {
        {"append", [&] { return AppendToFile(data + "/logs/new.log", "x"); }},
        {"atomic write", [&] { return WriteFileAtomic(victim, "x"); }},
        {"atomic write with mode", [&] { return static_cast<bool>(WriteFileAtomicWithMode(victim, "x", 0600)); }},
        {"read", [&] { return static_cast<bool>(ReadFile(victim, 100)); }},
        {"read through the file's link", [&] { return static_cast<bool>(ReadFile(data + "/tick", 100)); }},
        {"read through root's link in the shared folder", [&] { return static_cast<bool>(ReadFile(data + "/cache/victim", 100)); }},
        {"read the head", [&] { return ReadFileHead(victim, 4).has_value(); }},
        {"read an owned file", [&] { return ReadOwnedFile(victim, 0, 100).status == OwnedFileRead::Ok; }},
        {"open to read", [&] { return static_cast<bool>(RegularFile::Open(victim, RegularFile::Mode::Read, false)); }},
        {"open through links", [&] { return static_cast<bool>(RegularFile::Open(data + "/tick", RegularFile::Mode::ReadThroughLinks, false)); }},
        {"open to write", [&] { return static_cast<bool>(RegularFile::Open(victim, RegularFile::Mode::WriteOrCreate, true)); }},
        {"durable append", [&] { return AppendDurably(victim, "x\n", true); }},
        {"lock", [&] { return FileLock::TryAcquire(data + "/logs/apply.lock").has_value(); }},
        {"stat", [&] { return Stat(victim).has_value(); }},
        {"stat the file's link", [&] { return Stat(data + "/tick").has_value(); }},
        {"link stat", [&] { return LinkStat(victim).has_value(); }},
        {"list", [&] { return ListDirectory(data + "/logs").has_value(); }},
        {"list without following", [&] { return ListDirectoryNoFollow(data + "/logs").has_value(); }},
        {"make a folder", [&] { return MakeDirectory(data + "/logs/made"); }},
        {"make an owner-only folder", [&] { return MakeOwnerOnlyDirectory(data + "/logs/made"); }},
        {"remove", [&] { return RemoveFile(victim); }},
        {"remove a folder", [&] { return RemoveEmptyDirectory(data + "/logs/folder"); }},
        {"rename out", [&] { return RenameReplace(victim, data + "/taken"); }},
        {"rename in", [&] { return RenameNoReplace(data + "/tick", data + "/logs/planted"); }},
        {"touch", [&] { return SetLastWriteTime(victim, 0); }},
        {"flush the folder", [&] { return SyncDirectory(data + "/logs"); }},
        {"writable folder", [&] { return IsWritableDirectory(data + "/logs"); }},
    };
    // Each case returns true only when it got through, so every call must report failure.
    for (const auto& c : cases) EXPECT_FALSE(c.call()) << c.what;
    // Nothing was created, moved or removed outside: only the two original names remain.
    EXPECT_EQ(test::NamesIn(outside), (std::vector<std::string>{"folder", "victim"}));
    EXPECT_EQ(ReadFileText(outside + "/victim"), "precious");
    // A zero time would mean the touch case reached the victim through the link.
    EXPECT_NE(LinkStat(outside + "/victim")->lastWriteUtcMs, 0);
}

// The links this process's user made in their own folders lead on, on the way and at the file, as
// a development run's folders may (for root: made where only root writes).
TEST(FileSystemTest, OwnLinksInOwnFoldersLeadOn) {
    TempDir tmp;
    WriteFile(tmp / "real/victim", "precious");
    // With mode 0755 only the owner can write the folder holding the links, which is what lets the
    // own links lead on.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::symlink((tmp / "real").c_str(), (tmp / "folder").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "real/victim").c_str(), (tmp / "file").c_str()), 0);
    for (const char* path : {"folder/victim", "file"}) {
        const auto read = ReadFile(tmp / path, 100);
        ASSERT_TRUE(read) << path;
        EXPECT_EQ(*read, "precious") << path;
    }
    EXPECT_TRUE(AppendToFile(tmp / "folder/new", "x"));
    EXPECT_TRUE(WriteFileAtomic(tmp / "folder/atomic", "y"));
    // Three entries, victim, new and atomic, show that both writes went through the folder link
    // into "real" and that the atomic write left no temporary behind.
    EXPECT_EQ(ListDirectory(tmp / "folder").value_or(std::vector<DirEntry>{}).size(), 3u);
    EXPECT_TRUE(IsDirectory(tmp / "folder"));
    EXPECT_TRUE(RegularFile::Open(tmp / "file", RegularFile::Mode::ReadThroughLinks, false));
    // Read refuses a link at the file even when it is the own user's; only ReadThroughLinks
    // follows it.
    EXPECT_FALSE(RegularFile::Open(tmp / "file", RegularFile::Mode::Read, false)) << "never at the file unless asked";
}

// A caller reports the error of a failed read, so each refusal names its own cause.
TEST(FileSystemTest, ReadFileRefusesWhatIsNotARegularFile) {
    TempDir tmp;
    WriteFile(tmp / "f", "12345");
    // A limit equal to the size, five bytes here, is accepted.
    const auto whole = ReadFile(tmp / "f", 5);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, "12345");
    // A successful read still carries an error field, and it is zero.
    EXPECT_EQ(whole.error(), 0);

    // A named pipe in place of a configuration file must not block the reader.
    const std::string fifo = tmp / "Orvantis.ini";
    // The pipe takes the configuration file's name; mkfifo is run through the shell and may be
    // missing, in which case that case is skipped.
    const bool haveFifo = std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) == 0;
    struct Case {
        const char* what;
        std::string path;
        uint64_t maxBytes;
        int error;
    };
    // A folder and a pipe give EINVAL, a missing name ENOENT, and five bytes against a limit of
    // four EFBIG.
    const std::vector<Case> cases = {
        {"a folder", tmp.path(), 1024, EINVAL},
        {"a missing file", tmp / "missing", 1024, ENOENT},
        {"a larger file", tmp / "f", 4, EFBIG},
        {"a named pipe", fifo, 1024, EINVAL},
    };
    for (const Case& c : cases) {
        if (c.path == fifo && !haveFifo) continue;
        const auto read = ReadFile(c.path, c.maxBytes);
        EXPECT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.error) << c.what;
    }
    // The skip comes last so the other cases have already been checked.
    if (!haveFifo) GTEST_SKIP() << "mkfifo unavailable";
}

TEST(FileSystemTest, ReadFileHeadGivesTheStartAndTheWholeSize) {
    TempDir tmp;
    WriteFile(tmp / "f", "0123456789");
    // Four bytes of a ten-byte file: the head is "0123" while fileSize still reports all ten.
    const auto head = ReadFileHead(tmp / "f", 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->bytes, "0123");
    EXPECT_EQ(head->fileSize, 10u);
    EXPECT_EQ(ReadFileHead(tmp / "f", 64)->bytes, "0123456789");
    // A missing file and a folder both give no value.
    EXPECT_FALSE(ReadFileHead(tmp / "missing", 4));
    EXPECT_FALSE(ReadFileHead(tmp.path(), 4));
}

TEST(FileSystemTest, AtomicWriteWithModeSetsTheModeAndTellsWhyItFailed) {
    TempDir tmp;
    // Umask 0077 would strip group and other bits from a plain create, so getting 0755 shows the
    // mode is set explicitly.
    const mode_t saved = ::umask(0077);
    const auto written = WriteFileAtomicWithMode(tmp / "program", "bytes", 0755);
    ::umask(saved);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "program").c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and keeps permissions plus setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFileText(tmp / "program"), "bytes");

    // A missing parent folder gives ENOENT.
    const auto failed = WriteFileAtomicWithMode(tmp / "no/such/folder/program", "bytes", 0755);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), ENOENT);
}

// What root reads from a user's folder: never through a link, only the named owner's, and only
// when nobody else could have written it (the owner's group too, when allowed).
TEST(FileSystemTest, OwnedFileReadJudgesTheOpenFile) {
    TempDir tmp;
    // The owner check is driven by uid: me passes and me + 1 stands for any other owner.
    const uint32_t me = ::getuid();
    struct Case {
        const char* what;
        uint32_t mode;
        bool link;
        uint32_t owner;
        bool groupMayWrite;
        uint64_t maxBytes;
        OwnedFileRead expected;
    };
    // Group write (0664) fails unless the group is allowed, write by others (0646) fails even
    // then, a link is NotRegular rather than followed, and five bytes with a limit of four is
    // TooLarge.
    const std::vector<Case> cases = {
        {"owner only", 0644, false, me, false, 64, OwnedFileRead::Ok},
        {"group may write", 0664, false, me, false, 64, OwnedFileRead::WritableByOthers},
        {"group may write, allowed", 0664, false, me, true, 64, OwnedFileRead::Ok},
        {"others may write, group allowed", 0646, false, me, true, 64, OwnedFileRead::WritableByOthers},
        {"another owner", 0644, false, me + 1, true, 64, OwnedFileRead::WrongOwner},
        {"a link to an owned file", 0644, true, me, true, 64, OwnedFileRead::NotRegular},
        {"larger than allowed", 0644, false, me, true, 4, OwnedFileRead::TooLarge},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps one case's mode or link from reaching the next.
        std::filesystem::remove_all(tmp / "d");
        WriteFile(tmp / "d/real", "12345");
        ASSERT_EQ(::chmod((tmp / "d/real").c_str(), c.mode), 0);
        const std::string path = c.link ? tmp / "d/link" : tmp / "d/real";
        if (c.link) std::filesystem::create_symlink(tmp / "d/real", path);
        const OwnedFile read = ReadOwnedFile(path, c.owner, c.maxBytes, c.groupMayWrite);
        EXPECT_EQ(read.status, c.expected) << c.what;
        // Any refusal returns no bytes at all.
        EXPECT_EQ(read.bytes, c.expected == OwnedFileRead::Ok ? "12345" : "") << c.what;
    }
    // A missing file gets its own status, apart from the other refusals.
    EXPECT_EQ(ReadOwnedFile(tmp / "missing", me, 64).status, OwnedFileRead::Missing);
}

// Walks that must stay in their tree see links as themselves; the ordinary listing and Stat
// describe the target and leave dangling links out.
TEST(FileSystemTest, LinksAsThemselvesOrAsTheirTargets) {
    TempDir tmp;
    WriteFile(tmp / "d/file", "12345");
    std::filesystem::create_directory(tmp / "d/folder");
    const std::string target = tmp / "d/file";
    std::filesystem::create_symlink(target, tmp / "d/link");
    std::filesystem::create_directory_symlink(tmp / "d/folder", tmp / "d/folderlink");
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "d/dangling");

    // LinkStat describes the link itself, whose size is the length of its target path string, not
    // the five bytes of the file.
    const auto own = LinkStat(tmp / "d/link");
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->isDirectory);
    EXPECT_EQ(own->size, target.size());
    EXPECT_FALSE(LinkStat(tmp / "d/folderlink")->isDirectory);
    EXPECT_TRUE(LinkStat(tmp / "d/dangling"));
    // A dangling link still has its own stat, but following it finds nothing.
    EXPECT_FALSE(Stat(tmp / "d/dangling"));
    EXPECT_EQ(Stat(tmp / "d/link")->size, 5u);
    // Following the link lands on the target's file id; the link's own id differs.
    EXPECT_EQ(Stat(tmp / "d/link")->fileId, Stat(target)->fileId);
    EXPECT_NE(LinkStat(tmp / "d/link")->fileId, Stat(target)->fileId);

    auto byName = [](std::vector<DirEntry> entries) {
        std::map<std::string, DirEntry> out;
        for (auto& e : entries) out[e.name] = e;
        return out;
    };
    const auto listed = ListDirectory(tmp / "d");
    ASSERT_TRUE(listed);
    auto followed = byName(*listed);
    // Five names exist; the following listing drops only the dangling link, yet marks links with
    // isLink while info describes their targets.
    EXPECT_EQ(followed.size(), 4u);  // no dangling link
    EXPECT_TRUE(followed["folderlink"].isLink);
    EXPECT_TRUE(followed["folderlink"].info.isDirectory);
    EXPECT_EQ(followed["link"].info.size, 5u);

    const auto listedNoFollow = ListDirectoryNoFollow(tmp / "d");
    ASSERT_TRUE(listedNoFollow);
    auto asThemselves = byName(*listedNoFollow);
    // The non-following listing keeps all five and describes each link as itself.
    EXPECT_EQ(asThemselves.size(), 5u);
    EXPECT_TRUE(asThemselves["folderlink"].isLink);
    EXPECT_FALSE(asThemselves["folderlink"].info.isDirectory);
    EXPECT_EQ(asThemselves["link"].info.size, target.size());
    EXPECT_TRUE(asThemselves["dangling"].isLink);
    EXPECT_TRUE(asThemselves["folder"].info.isDirectory);
    EXPECT_FALSE(asThemselves["folder"].isLink);
    EXPECT_FALSE(ListDirectoryNoFollow(tmp / "missing"));
    EXPECT_FALSE(ListDirectory(tmp / "missing"));
}

TEST(FileSystemTest, RenameNoReplaceKeepsAnExistingTarget) {
    TempDir tmp;
    WriteFile(tmp / "a", "a");
    WriteFile(tmp / "b", "b");
    // An existing target makes the rename fail and stay untouched; a free name takes it, and the
    // source name is gone.
    EXPECT_FALSE(RenameNoReplace(tmp / "a", tmp / "b"));
    EXPECT_EQ(ReadFileText(tmp / "b"), "b");
    EXPECT_TRUE(RenameNoReplace(tmp / "a", tmp / "c"));
    EXPECT_EQ(ReadFileText(tmp / "c"), "a");
    EXPECT_FALSE(Stat(tmp / "a"));
}

TEST(FileSystemTest, LastWriteTimeRoundTripsInMilliseconds) {
    TempDir tmp;
    WriteFile(tmp / "f", "x");
    // Zero, a time with a non-zero millisecond part and a negative time that is not whole seconds
    // all come back exactly.
    for (const int64_t ms : {int64_t{0}, int64_t{1797156030123}, int64_t{-1500}}) {
        ASSERT_TRUE(SetLastWriteTime(tmp / "f", ms));
        EXPECT_EQ(Stat(tmp / "f")->lastWriteUtcMs, ms);
    }
    // Setting the time of a missing file fails.
    EXPECT_FALSE(SetLastWriteTime(tmp / "missing", 0));
}

// The journal's folder is shared with root services: a pipe or link planted at its name must
// neither stall the writer nor redirect the write.
TEST(FileSystemTest, DurableAppendWritesOnlyRegularFiles) {
    TempDir tmp;
    ASSERT_TRUE(AppendDurably(tmp / "j", "a\n", true));
    ASSERT_TRUE(AppendDurably(tmp / "j", "b", true));
    ASSERT_TRUE(AppendDurably(tmp / "j", "c\n", true));
    // With true, "b" ended without an LF, so one is added before "c\n", giving "a\nb\nc\n".
    EXPECT_EQ(ReadFileText(tmp / "j"), "a\nb\nc\n") << "a torn last line gets an LF before the next write";
    ASSERT_TRUE(AppendDurably(tmp / "k", "d", false));
    ASSERT_TRUE(AppendDurably(tmp / "k", "e", false));
    // With false nothing is added between writes: "d" then "e" give "de".
    EXPECT_EQ(ReadFileText(tmp / "k"), "de");

    WriteFile(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", tmp / "link");
    // The append refuses the link, and a plain Read open refuses it too.
    EXPECT_FALSE(AppendDurably(tmp / "link", "x\n", true));
    EXPECT_EQ(ReadFileText(tmp / "victim"), "precious");
    EXPECT_FALSE(RegularFile::Open(tmp / "link", RegularFile::Mode::Read, false));

    const std::string fifo = tmp / "fifo";
    if (std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "mkfifo unavailable";
    // The pipe is refused at once rather than waiting for a reader; an open with true also refuses
    // it.
    EXPECT_FALSE(AppendDurably(fifo, "x\n", true)) << "refused at once, no reader awaited";
    EXPECT_FALSE(RegularFile::Open(fifo, RegularFile::Mode::Read, true));
}

// The audio input and the update download report why a file could not be had.
TEST(FileSystemTest, FailedOpenTellsTheCause) {
    TempDir tmp;
    WriteFile(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", tmp / "link");
    const std::string fifo = tmp / "fifo";
    const bool haveFifo = std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) == 0;
    using Mode = RegularFile::Mode;
    struct Case {
        const char* what;
        std::string path;
        Mode mode;
        int error;
    };
    // A link not followed gives ELOOP, a folder or pipe EINVAL, an existing name under either
    // create mode EEXIST, and a missing name or missing parent ENOENT.
    const std::vector<Case> cases = {
        {"a missing file", tmp / "missing", Mode::ReadThroughLinks, ENOENT},
        {"a link not followed", tmp / "link", Mode::Read, ELOOP},
        {"a folder", tmp.path(), Mode::ReadThroughLinks, EINVAL},
        {"a name that exists", tmp / "victim", Mode::CreateNew, EEXIST},
        {"a name that exists, owner only", tmp / "victim", Mode::CreateNewOwnerWritable, EEXIST},
        {"a missing folder", tmp / "no/such/file", Mode::CreateNew, ENOENT},
        {"a named pipe", fifo, Mode::ReadThroughLinks, EINVAL},
    };
    for (const Case& c : cases) {
        if (c.path == fifo && !haveFifo) continue;
        const auto file = RegularFile::Open(c.path, c.mode, false);
        EXPECT_FALSE(file) << c.what;
        EXPECT_EQ(file.error(), c.error) << c.what;
    }
    // Following the link opens the victim: eight bytes for "precious", with error zero.
    const auto followed = RegularFile::Open(tmp / "link", Mode::ReadThroughLinks, false);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed.error(), 0);
    EXPECT_EQ(followed->Size(), 8u);
}

TEST(FileSystemTest, DropFilePrefixKeepsTheRestAndDeletesAnEmptiedFile) {
    TempDir tmp;
    const std::string path = tmp / "j";
    WriteFile(path, "0123456789");
    // The id taken from the opened file is what lets DropFilePrefix check it still works on that
    // same file.
    auto id = RegularFile::Open(path, RegularFile::Mode::Read, false)->id();
    // A leftover temporary, here a link planted to redirect the copy, is removed, never followed.
    WriteFile(tmp / "victim", "precious");
    // A stale ".tmp" name sits where the copy would be written, pointing at the victim.
    std::filesystem::create_symlink(tmp / "victim", path + ".tmp");
    // Eleven bytes is more than the ten in the file, so the call fails.
    EXPECT_FALSE(DropFilePrefix(path, 11, id)) << "longer than the file";
    // Dropping four of "0123456789" leaves "456789"; the planted temporary is removed and the
    // victim keeps its text.
    ASSERT_TRUE(DropFilePrefix(path, 4, id));
    EXPECT_EQ(ReadFileText(path), "456789");
    EXPECT_EQ(ReadFileText(tmp / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // The kept bytes went into a new file, so the old id no longer matches and the call is
    // refused.
    EXPECT_FALSE(DropFilePrefix(path, 2, id)) << "no longer the file it was";
    id = RegularFile::Open(path, RegularFile::Mode::Read, false)->id();
    // Dropping all six remaining bytes deletes the file instead of leaving it empty; on the
    // missing file even dropping zero fails.
    ASSERT_TRUE(DropFilePrefix(path, 6, id));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(DropFilePrefix(path, 0, id));
}

TEST(FileSystemTest, LockedOpenWaitsForTheHolderAndFollowsAReplacement) {
    TempDir tmp;
    const std::string path = tmp / "j";
    WriteFile(path, "old");
    std::optional<RegularFile> holder;
    // With the last argument true, a second open of the same path blocks while this holder has it
    // open.
    if (auto opened = RegularFile::Open(path, RegularFile::Mode::Write, true)) holder = std::move(*opened);
    ASSERT_TRUE(holder);
    std::optional<RegularFile> waiter;
    std::thread other([&] {
        if (auto opened = RegularFile::Open(path, RegularFile::Mode::Write, true)) waiter = std::move(*opened);
    });
    // The holder replaces the file before letting go; the waiter must end up on the new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteFile(tmp / "new", "new!");
    // The path now names a new file while the holder still has the old one open.
    std::filesystem::rename(tmp / "new", path);
    // Releasing the holder lets the waiter finish its open, and it must land on the new file.
    holder.reset();
    other.join();
    ASSERT_TRUE(waiter);
    // Four bytes ("new!") and an append landing in the path show the waiter holds the replacement,
    // not the old file.
    EXPECT_EQ(waiter->Size(), 4u);
    ASSERT_TRUE(waiter->Append("+"));
    EXPECT_EQ(ReadFileText(path), "new!+");
}

}  // namespace
}  // namespace orv::platform
