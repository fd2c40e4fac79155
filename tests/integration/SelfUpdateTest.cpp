// Self-update against the real reference server, in a temporary install: the update service's
// heartbeat receives a signed offer, stages it, hands it to the updater, which replaces the
// installed program and restarts the (scripted) services; refusals leave everything as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/ManualClock.h"
#include "helpers/Programs.h"
#include "helpers/RawHttpServer.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "net/HttpTransport.h"
#include "platform/Base64.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/FileLock.h"
#include "platform/Process.h"
#include "platform/WakeEvent.h"
#include "platform/Signature.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"
#include "platform/ExecutableFormat.h"
#include "platform/Sha256.h"
#include "update/UpdateApply.h"
#include "update/UpdateManifest.h"
#include "update/UpdateService.h"

namespace orv {
namespace {

constexpr const char* kPoint = "123456789";
constexpr const char* kNewVersion = "0.2.36";

std::string FileBytes(const std::string& path) {
    const auto bytes = platform::ReadFile(path, 64ull << 20);
    EXPECT_TRUE(bytes) << path;
    return bytes ? *bytes : std::string();
}

class SelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedUmask = ::umask(0002);  // as the services run, so that the shared folders stay group-writable
        const auto keys = platform::GenerateEd25519KeyPair();
        ASSERT_TRUE(keys);
        test::WriteFile(serverDir / "signing.pem", keys->privatePem);
        trust.publicKeyPem = keys->publicPem;
        trust.ownerUid = ::geteuid();
        test::WriteFile(serverDir / "points/123456789.json", R"({"password":"7654321"})");
        test::WriteFile(serverDir / "updates/orvantis-new", newProgram);
        server = std::make_unique<test::RefServerProcess>(serverDir.path(), 0,
                                                          std::vector<std::string>{"--update-key", serverDir / "signing.pem"});
        ASSERT_FALSE(server->baseUrl().empty());

        config.data_dir = installDir / "data";
        config.cache_dir = installDir / "data/cache";
        config.media_dir = installDir / "data";
        config.log_dir = installDir / "data/logs";
        for (const char* sub : {"", "/cache", "/logs", "/music"}) platform::MakeDirectory(config.data_dir + sub);
        // Root's state lives outside the group-writable data folder.
        config.state_dir = installDir / "state";
        platform::MakeOwnerOnlyDirectory(config.state_dir);
        platform::MakeOwnerOnlyDirectory(config.UpdatesDir());
        config.station_id = kPoint;
        config.heartbeat_url = server->Url("/api/player/heartbeat");
        Logger::Init(config.log_dir);

        // The installed program: a copy of a real one that a process runs while it is replaced.
        target = installDir / "orvantis";
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(target, oldProgram, 0755));
    }
    void TearDown() override {
        Logger::Reset();
        ::umask(savedUmask);
    }

    void Offer(const std::string& json) const {
        const HttpReply reply = PostJson(server->Url(std::string("/admin/points/") + kPoint + "/update"), json);
        ASSERT_TRUE(reply.ok()) << reply.body;
    }
    UpdateWorker Worker() {
        return UpdateWorker([this] { return config; }, trust, [this](const std::vector<std::string>& argv) {
            launched.push_back(argv);
            return Outcome::Done();
        });
    }
    UpdateMachine Machine() {
        UpdateMachine machine{
            [this] { calls.push_back("stop"); },
            [this] {
                calls.push_back("start");
                return startSucceeds;
            },
            [this] {
                if (onProbationCheck) onProbationCheck();
                return servicesFail;
            },
            trust,
            [this](const std::string& exe) { return platform::EndProcessesRunning(exe, 10000); },
        };
        machine.probationMs = 10000;
        return machine;
    }
    UpdateStatusRecord Status() const { return ReadUpdateStatus(config); }
    bool Staged() const { return platform::LinkStat(PendingUpdatePath(config)).has_value(); }
    std::string Log() const { return test::ReadFileText(CombinePath(config.log_dir, kLogFileName)); }
    size_t Downloads() const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find("Downloading player update"); at != std::string::npos;
             at = log.find("Downloading player update", at + 1)) {
            ++n;
        }
        return n;
    }
    std::vector<std::string> UpdateFilesLeft() const {
        const auto entries = platform::ListDirectoryNoFollow(config.UpdatesDir());
        std::vector<std::string> names;
        for (const auto& e : entries.value_or(std::vector<platform::DirEntry>{})) {
            if (e.name != "last_update.ini" && e.name != "apply.lock" && e.name != "install_history.ini") {
                names.push_back(e.name);
            }
        }
        return names;
    }

    mode_t savedUmask = 0;
    test::TempDir serverDir;
    test::TempDir installDir;
    ManualClock clock{platform::DateTime{2026, 12, 14, 10, 0, 0, 0}};
    platform::ScopedClock installed{clock};
    std::unique_ptr<test::RefServerProcess> server;
    AppConfig config;
    UpdateTrust trust;
    std::string target;
    const std::string oldProgram = FileBytes("/bin/sleep");
    // One of this build's own programs: under an emulator the system's are the build machine's CPU.
    const std::string newProgram = FileBytes(test::BuiltProgram("orvantis-sign"));
    std::vector<std::vector<std::string>> launched;
    std::vector<std::string> calls;
    bool startSucceeds = true;
    bool servicesFail = false;
    std::function<void()> onProbationCheck;
};

TEST_F(SelfUpdateTest, SignedUpdateIsStagedInstalledAndReported) {
    Offer(R"({"file":"orvantis-new","version":"0.2.36","applyNow":true})");
    UpdateWorker worker = Worker();
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_EQ(Status().status, "staged_immediate");
    const auto pending = ReadPendingUpdate(PendingUpdatePath(config));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->exe, PayloadPath(config, kNewVersion));
    EXPECT_EQ(pending->applyOn, "immediate");

    // The update service hands it to the updater.
    ASSERT_TRUE(LaunchPendingUpdate(config, [this](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return Outcome::Done();
    }));
    ASSERT_EQ(launched.size(), 1u);
    platform::RemoveFile(launched[0][0]);

    // A process still runs the installed program: the updater ends it.
    platform::ChildProcess running;
    ASSERT_TRUE(running.Start(target, {"600"}, {}));
    UpdateMachine machine = Machine();
    EXPECT_EQ(ApplyUpdateFromSource(launched[0][2], target, true, machine), 0);
    EXPECT_TRUE(running.WaitFor(10000).has_value());
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(FileBytes(target), newProgram);
    EXPECT_EQ(FileBytes(PreviousProgramPath(target)), oldProgram);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(UpdateFilesLeft().empty());  // request, payload and probation mark are gone
    EXPECT_EQ(Status().status, "applied");
    EXPECT_EQ(Status().version, kNewVersion);
    EXPECT_NE(Log().find("Update applied successfully"), std::string::npos);

    // The next heartbeat tells the server.
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    const auto beats = test::RefServerProcess::Records(serverDir.path(), "heartbeats.ndjson");
    ASSERT_FALSE(beats.empty());
    const auto& last = beats.back()["request"];
    EXPECT_EQ(last["status"], "updater");
    EXPECT_EQ(last["updater"], true);
    EXPECT_EQ(last["update"]["status"], "applied");
    EXPECT_EQ(last["update"]["version"], kNewVersion);

    // The server goes on offering it (this test's program reports its old version): it is not
    // fetched again.
    UpdateWorker restarted = Worker();
    ASSERT_TRUE(restarted.SendUpdateHeartbeat());
    EXPECT_FALSE(Staged());
    EXPECT_EQ(Status().status, "applied");
    EXPECT_NE(Log().find("Player update 0.2.36 is installed already"), std::string::npos);
}

// Each refusal against the real reference server: the offer's label always claims a newer
// version; the signed manifest (or the payload it names) is what is wrong.
TEST_F(SelfUpdateTest, RefusedOffersStageNothing) {
    std::string otherCpu = newProgram;
    otherCpu[18] = static_cast<char>(otherCpu[18] == 0x3E ? 0xB7 : 0x3E);
    test::WriteFile(serverDir / "updates/other-cpu", otherCpu);
    test::WriteFile(serverDir / "updates/windows.exe", "MZ\x90" + std::string(4096, 'x'));
    const std::string rolledBack = "rolled-back";
    // A program of this build's CPU, or the server's manifest would name another one.
    const std::string rolledBackProgram = FileBytes(test::BuiltProgram("orvantis-demo"));
    test::WriteFile(serverDir / "updates/rolled-back", rolledBackProgram);
    ASSERT_TRUE(
        RecordRolledBackHash(config.UpdatesDir(), platform::Sha256Hex(*platform::Sha256Of(rolledBackProgram))));
    const std::string otherArch = std::string(platform::NativeArchitecture()) == "x86_64" ? "aarch64" : "x86_64";
    struct Case {
        std::string offer;
        const char* status;
        bool downloaded;  // refused only once fetched
    };
    const std::vector<Case> cases = {
        {R"({"file":"orvantis-new","version":"9.1","manifest":""})", "manifest_missing", false},
        {R"({"file":"orvantis-new","version":"9.2","manifest":{"version":"0.2.30"}})", "not_newer", false},
        {R"({"file":"orvantis-new","version":"9.3","manifest":{"arch":")" + otherArch + R"("}})", "wrong_architecture",
         false},
        {R"({"file":"orvantis-new","version":"9.4","manifest":{"expires_at":"2026-12-01T00:00:00Z"}})", "expired", false},
        {R"({"file":"orvantis-new","version":"9.5","manifest":{"product":"another-player"}})", "wrong_product", false},
        {R"({"file":"orvantis-new","version":"9.6","manifest":{"channel":"beta"}})", "wrong_channel", false},
        // A letter ranks above every number: such a version would, once installed, refuse every release.
        {R"({"file":"orvantis-new","version":"9.11","manifest":{"version":"v0.2.30"}})", "manifest_invalid", false},
        {R"({"file":"orvantis-new","version":"9.12","manifest":{"version":"0.3.0-rc1"}})", "manifest_invalid", false},
        // This machine's clock is a week behind the publisher's.
        {R"({"file":"orvantis-new","version":"9.13","manifest":{"issued_at":"2026-12-21T10:00:00Z"}})", "clock_behind",
         false},
        {R"({"file":"rolled-back","version":"9.7"})", "rolled_back_before", false},
        {R"({"file":"orvantis-new","version":"9.8","manifest":{"sha256":")" + std::string(64, 'a') + R"("}})",
         "sha256_mismatch", true},
        {R"({"file":"windows.exe","version":"9.9"})", "not_executable", true},
        // The server names the payload's own CPU; a manifest claiming this one is caught on the bytes.
        {R"({"file":"other-cpu","version":"9.10"})", "wrong_architecture", false},
        {R"({"file":"other-cpu","version":"9.14","manifest":{"arch":")" + std::string(platform::NativeArchitecture()) +
             R"("}})",
         "not_executable", true},
    };
    UpdateWorker worker = Worker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        const size_t before = Downloads();
        Offer(c.offer);
        ASSERT_TRUE(worker.SendUpdateHeartbeat());
        EXPECT_EQ(Status().status, c.status);
        EXPECT_EQ(Status().error, c.status);
        EXPECT_FALSE(Staged());
        EXPECT_TRUE(UpdateFilesLeft().empty());
        EXPECT_EQ(Downloads() - before, c.downloaded ? 1u : 0u);
    }
    // An updates folder others may write, or one below a folder they may: nothing is fetched
    // into it, and root writes no status there either (the last one stands).
    for (const std::string& folder : {config.UpdatesDir(), config.state_dir}) {
        SCOPED_TRACE(folder);
        ::chmod(folder.c_str(), 0775);
        Offer(R"({"file":"orvantis-new","version":"1.8"})");
        ASSERT_TRUE(worker.SendUpdateHeartbeat());
        EXPECT_EQ(Status().status, "not_executable");
        EXPECT_NE(Log().find("is missing or may be changed by others than its owner"), std::string::npos);
        EXPECT_TRUE(UpdateFilesLeft().empty());
        ::chmod(folder.c_str(), 0755);
    }

    // A payload the server does not have.
    Offer(R"({"file":"orvantis-new","version":"1.7"})");
    ASSERT_TRUE(PostJson(server->Url("/admin/faults"), R"({"pathPrefix":"/updates/","kind":"status","status":404})")
                    .ok());
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_EQ(Status().status, "download_failed");
    EXPECT_EQ(Status().error, "HTTP status 404");
    EXPECT_TRUE(UpdateFilesLeft().empty());
    EXPECT_TRUE(launched.empty());
}

// A start that keeps failing must not copy the program and log a line every second for months.
TEST_F(SelfUpdateTest, AFailedUpdaterStartIsTriedAgainAfterAMinute) {
    Offer(R"({"file":"orvantis-new","version":"0.2.36"})");
    int attempts = 0;
    UpdateWorker worker([this] { return config; }, trust, [&](const std::vector<std::string>& argv) {
        ++attempts;
        platform::RemoveFile(argv[0]);
        return Outcome::Failed("refused");
    });
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    ASSERT_TRUE(Staged());
    EXPECT_FALSE(worker.LaunchDueUpdate());
    clock.Advance(59999);
    EXPECT_FALSE(worker.LaunchDueUpdate());
    EXPECT_EQ(attempts, 1);
    clock.Advance(1);
    EXPECT_FALSE(worker.LaunchDueUpdate());
    EXPECT_EQ(attempts, 2) << Log();  // seen once under load: the log tells which step failed
    EXPECT_TRUE(Staged());  // kept for the next try
}

// A packaged player leaves a good offer to the package manager: nothing fetched, staged or
// launched, and the offer is reported with its own status.
TEST_F(SelfUpdateTest, APackagedPlayerStagesNothingAndSaysThePackageManagerUpdatesIt) {
    UpdateWorker worker([this] { return config; }, trust,
                        [this](const std::vector<std::string>& argv) {
                            launched.push_back(argv);
                            return Outcome::Done();
                        },
                        UpdatesBy::PackageManager);
    Offer(R"({"file":"orvantis-new","version":"0.2.36","applyNow":true})");
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_EQ(Status().status, "package_managed");
    EXPECT_EQ(Status().version, "0.2.36");
    EXPECT_FALSE(Staged());
    EXPECT_TRUE(UpdateFilesLeft().empty());
    EXPECT_EQ(Downloads(), 0u);
    EXPECT_FALSE(worker.LaunchDueUpdate());
    EXPECT_TRUE(launched.empty());

    // The next heartbeat tells the server.
    clock.Advance(60000);
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    const auto beats = test::RefServerProcess::Records(serverDir.path(), "heartbeats.ndjson");
    ASSERT_FALSE(beats.empty());
    EXPECT_EQ(beats.back()["request"]["update"]["status"], "package_managed");
    EXPECT_EQ(beats.back()["request"]["update"]["version"], "0.2.36");

    // What the player's own updater left from a self-managed past is never launched: it would
    // write beside the package's program.
    ASSERT_TRUE(WritePendingUpdate(config, PendingUpdate{"payload", "0.2.36", "", "", "immediate", ""}));
    test::WriteFile(CombinePath(config.UpdatesDir(), kProbationFileName), "[probation]\nversion=0.2.36\n");
    EXPECT_FALSE(worker.LaunchDueUpdate());
    EXPECT_TRUE(launched.empty());
    // What the packaged service does at its start (Run would also tidy the updater copies beside
    // the test program, which other tests running at the same time write there).
    DropSelfUpdateNotes(config);
    EXPECT_FALSE(platform::LinkStat(PendingUpdatePath(config)));
    EXPECT_FALSE(platform::LinkStat(CombinePath(config.UpdatesDir(), kProbationFileName)));
    EXPECT_NE(Log().find("The package manager updates this player: removed " +
                         CombinePath(config.UpdatesDir(), kProbationFileName)),
              std::string::npos)
        << Log();
}

TEST_F(SelfUpdateTest, CommandWithoutUrlAndRepeatsWithinTheHour) {
    UpdateWorker worker = Worker();
    EXPECT_FALSE(worker.HandleUpdateCommand(R"({"type":"update_player","updateVersion":"9"})"));
    EXPECT_NE(Log().find("Update command ignored: updateUrl is empty"), std::string::npos);
    EXPECT_TRUE(Status().status.empty());

    Offer(R"({"file":"orvantis-new","version":"0.2.36","applyNow":false})");
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_EQ(Status().status, "staged_deferred");
    WriteUpdateStatus(config, "marker", "", "");
    clock.Advance(3599000);
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_EQ(Status().status, "marker");  // ignored silently
    clock.Advance(1000);
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_EQ(Status().status, "staged_deferred");
}

TEST_F(SelfUpdateTest, UpdaterRefusesAPayloadOthersCouldHaveWritten) {
    Offer(R"({"file":"orvantis-new","version":"0.2.36"})");
    UpdateWorker worker = Worker();
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    const std::string payload = PayloadPath(config, kNewVersion);
    const auto original = ReadPendingUpdate(PendingUpdatePath(config)).value();

    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* status;
    };
    const std::string elsewhere = installDir / "elsewhere";
    test::WriteFile(elsewhere, newProgram);
    const Case cases[] = {
        {"a link to a file elsewhere",
         [&] {
             platform::RemoveFile(payload);
             ASSERT_EQ(::symlink(elsewhere.c_str(), payload.c_str()), 0);
         },
         "payload_refused"},
        {"a group-writable file",
         [&] {
             platform::RemoveFile(payload);
             test::WriteFile(payload, newProgram);
             ::chmod(payload.c_str(), 0775);
         },
         "payload_refused"},
        {"a program swapped after staging",
         [&] { ASSERT_TRUE(platform::WriteFileAtomicWithMode(payload, oldProgram, 0755)); }, "sha256_mismatch"},
        {"a request whose manifest was changed",
         [&] {
             ASSERT_TRUE(platform::WriteFileAtomicWithMode(payload, newProgram, 0755));
             const size_t dot = original.manifest.find('.');
             std::string text = platform::Base64Decode(original.manifest.substr(0, dot), 8192).value();
             text.replace(text.find("version=0.2.36"), 14, "version=0.2.99");
             PendingUpdate changed = original;
             changed.manifest = platform::Base64Encode(text) + original.manifest.substr(dot);
             ASSERT_TRUE(WritePendingUpdate(config, changed));
         },
         "signature_invalid"},
        {"a request of an older server, without manifest",
         [&] {
             ASSERT_TRUE(platform::WriteFileAtomicWithMode(payload, newProgram, 0755));
             PendingUpdate changed = original;
             changed.manifest.clear();
             ASSERT_TRUE(WritePendingUpdate(config, changed));
         },
         "manifest_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WritePendingUpdate(config, original));
        c.plant();
        UpdateMachine machine = Machine();
        EXPECT_EQ(ApplyUpdateFromSource(payload, target, true, machine), 1);
        EXPECT_TRUE(calls.empty());  // the services were never stopped
        EXPECT_EQ(FileBytes(target), oldProgram);
        EXPECT_EQ(Status().status, c.status);
        EXPECT_FALSE(Staged());  // dropped, so that it is not tried every second
    }
}

// "--apply-update": a program root chose to run installs itself; it needs no signature, but must
// be a program for this machine.
TEST_F(SelfUpdateTest, AProgramInstallsItselfOverTheTarget) {
    const std::string source = installDir / "downloaded/orvantis";
    test::WriteFile(installDir / "downloaded/notes.txt", "not a program");
    ASSERT_TRUE(platform::WriteFileAtomicWithMode(source, newProgram, 0755));
    UpdateMachine machine = Machine();
    EXPECT_EQ(ApplyUpdateFromSource(installDir / "downloaded/notes.txt", target, false, machine), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ApplyUpdateFromSource(source, target, false, machine), 0);
    EXPECT_EQ(FileBytes(target), newProgram);
    EXPECT_TRUE(platform::LinkStat(source));  // the running program is not deleted
    EXPECT_EQ(UpdaterLogDirectory(source, target), installDir / "logs");
}

// An older player kept its updates folder in the shared data folder (02775, the group's, no
// sticky bit). Its status is taken over only from a folder that is root's alone, read and emptied
// through that folder as opened once; a link or a folder others may write is neither read nor
// emptied, and nothing outside it is touched.
TEST_F(SelfUpdateTest, AnOldUpdatesFolderIsTakenOverOnlyWhenRootsAlone) {
    ASSERT_EQ(::chmod(config.data_dir.c_str(), 02775), 0);
    const std::string old = CombinePath(config.data_dir, "updates");
    const std::string outside = installDir / "outside";
    const std::string secret = outside + "/secret";
    const std::string oldStatus = "[update]\nstatus=applied\nversion=0.2.30\n";
    enum class Kind { Own, GroupWritable, Link, OwnWithLinks };
    struct Case {
        const char* what;
        Kind kind;
        bool takenOver;
    };
    const Case cases[] = {
        {"root's alone", Kind::Own, true},
        {"writable by the group", Kind::GroupWritable, false},
        {"a link to a folder of root's", Kind::Link, false},
        {"root's, but its files are links out", Kind::OwnWithLinks, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::RemoveFile(UpdateStatusPath(config));
        std::filesystem::remove_all(old);
        std::filesystem::remove_all(outside);
        ASSERT_TRUE(platform::MakeOwnerOnlyDirectory(outside));
        test::WriteFile(secret, "[update]\nstatus=secret\n");
        ::chmod(secret.c_str(), 0600);
        const std::string folder = c.kind == Kind::Link ? outside : old;
        if (c.kind == Kind::Link) {
            ASSERT_EQ(::symlink(outside.c_str(), old.c_str()), 0);
        } else {
            ASSERT_TRUE(platform::MakeOwnerOnlyDirectory(old));
        }
        if (c.kind == Kind::GroupWritable) {
            ASSERT_EQ(::chmod(old.c_str(), 0775), 0);
        }
        if (c.kind == Kind::OwnWithLinks) {
            ASSERT_EQ(::symlink(secret.c_str(), (old + "/last_update.ini").c_str()), 0);
        } else {
            ASSERT_TRUE(platform::WriteFileAtomicWithMode(CombinePath(folder, "last_update.ini"), oldStatus, 0644));
        }
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(CombinePath(folder, "pending_update.ini"), "[update]\n", 0644));

        MigrateUpdateState(config);
        EXPECT_EQ(platform::LinkStat(UpdateStatusPath(config)).has_value(), c.takenOver);
        if (c.takenOver) {
            EXPECT_EQ(Status().version, "0.2.30");
        }
        EXPECT_EQ(test::ReadFileText(secret), "[update]\nstatus=secret\n");
        switch (c.kind) {
            case Kind::Own:
                EXPECT_FALSE(platform::LinkStat(old));
                break;
            case Kind::GroupWritable:
            case Kind::Link:
                EXPECT_TRUE(platform::LinkStat(CombinePath(folder, "pending_update.ini")));
                EXPECT_TRUE(platform::LinkStat(CombinePath(folder, "last_update.ini")));
                EXPECT_NE(Log().find("The old updates folder " + old + " is not root's own"), std::string::npos);
                break;
            case Kind::OwnWithLinks:
                EXPECT_FALSE(platform::LinkStat(old + "/pending_update.ini"));
                EXPECT_TRUE(platform::LinkStat(old + "/last_update.ini"));  // the link itself stays
                break;
        }
    }
    EXPECT_NE(Log().find("Update state moved from " + old), std::string::npos);
}

class UpdaterFaultTest : public SelfUpdateTest {
protected:
    void SetUp() override {
        SelfUpdateTest::SetUp();
        Offer(R"({"file":"orvantis-new","version":"0.2.36"})");
        UpdateWorker worker = Worker();
        ASSERT_TRUE(worker.SendUpdateHeartbeat());
        payload = PayloadPath(config, kNewVersion);
    }
    std::string payload;
};

TEST_F(UpdaterFaultTest, ReplacementImpossibleFor60SecondsKeepsTheOldProgramAndTheRequest) {
    UpdateMachine machine = Machine();
    int attempts = 0;
    machine.writeProgram = [&](const std::string& path, const std::string& bytes) {
        if (path != target) return WriteProgramFile(path, bytes);
        ++attempts;
        return false;
    };
    const uint64_t before = clock.TickMs();
    EXPECT_EQ(ApplyUpdateFromSource(payload, target, true, machine), 1);
    EXPECT_EQ(attempts, kReplaceAttempts);
    EXPECT_EQ(clock.TickMs() - before, (kReplaceAttempts - 1) * kReplaceRetryMs);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(FileBytes(target), oldProgram);
    EXPECT_EQ(Status().status, "replace_failed");
    EXPECT_TRUE(Staged());
    EXPECT_NE(Log().find("Update failed: could not replace " + target), std::string::npos);
}

TEST_F(UpdaterFaultTest, ANewProgramThatDoesNotComeUpIsRolledBack) {
    struct Case {
        const char* what;
        bool startSucceeds;
        int agentFailures;  // -1: the services fail instead
        const char* reason;
        std::vector<std::string> calls;
        // Listed for good: only for what root sees itself; the agent runs as the signed-in
        // user, who can end it at will.
        bool listed;
    };
    const Case cases[] = {
        {"services do not start", false, 0, "restart_failed", {"stop", "start", "stop", "start"}, true},
        {"agent keeps failing", true, 3, "agent_failed", {"stop", "start", "stop", "start"}, false},
        {"a service keeps failing", true, -1, "service_failed", {"stop", "start", "stop", "start"}, true},
    };
    const std::string hash = platform::Sha256Hex(*platform::Sha256Of(newProgram));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        if (!Staged()) {
            ASSERT_TRUE(platform::WriteFileAtomicWithMode(target, oldProgram, 0755));
            platform::RemoveFile(InstallHistoryPath(config.UpdatesDir()));  // forget it was installed and taken back
            UpdateWorker again = Worker();
            clock.Advance(3600000);
            WriteUpdateStatus(config, "", "", "");
            ASSERT_TRUE(again.SendUpdateHeartbeat());
            ASSERT_TRUE(Staged());
        }
        startSucceeds = c.startSucceeds;
        servicesFail = c.agentFailures < 0;
        bool firstStart = true;
        UpdateMachine machine = Machine();
        machine.startServices = [&] {
            calls.push_back("start");
            const bool ok = firstStart ? c.startSucceeds : true;
            firstStart = false;
            return ok;
        };
        int checks = 0;
        onProbationCheck = [&] {
            if (checks++ < c.agentFailures) RecordAgentFailureDuringProbation(config);
        };
        EXPECT_EQ(ApplyUpdateFromSource(payload, target, true, machine), 3);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(FileBytes(target), oldProgram);
        EXPECT_EQ(Status().status, "rolled_back");
        EXPECT_EQ(Status().error, c.reason);
        EXPECT_NE(Log().find(std::string("Update rolled back: ") + c.reason), std::string::npos);
        EXPECT_EQ(ReadInstallHistory(config.UpdatesDir()).rolledBackHashes,
                  c.listed ? std::vector<std::string>{hash} : std::vector<std::string>{});
        EXPECT_EQ(ReadInstallHistory(config.UpdatesDir()).highestVersion, kNewVersion);
        onProbationCheck = nullptr;
        servicesFail = false;
    }
    // The server's next offer of the same version is not installed again, nor the same payload
    // under a new label and a new signed manifest.
    UpdateWorker worker = Worker();
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_FALSE(Staged());
    EXPECT_EQ(Status().status, "rolled_back");
    Offer(R"({"file":"orvantis-new","version":"0.2.40"})");
    ASSERT_TRUE(worker.SendUpdateHeartbeat());
    EXPECT_FALSE(Staged());
    EXPECT_EQ(Status().status, "rolled_back_before");
}

// The updater killed (a kill, a reboot, a power cut) before the new program was put in place,
// after, or during its probation; the update service's next start hands the probation left
// behind to an updater, which leaves a runnable program, the right one, and the services running.
TEST_F(UpdaterFaultTest, ALeftProbationIsFinishedAtTheNextStart) {
    struct Case {
        const char* what;
        bool replaced;      // the kill came after the new program was in place
        bool newFails;      // and it fails once started
        int code;
        const std::string* installed;
    };
    const Case cases[] = {
        {"killed before the rename", false, false, 1, &oldProgram},
        {"killed after the rename, the new program runs well", true, false, 0, &newProgram},
        {"killed during probation, the new program fails", true, true, 3, &oldProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // What the updater leaves at its kill: the probation mark written before anything
        // changed, the previous program kept, and the new one in place or not.
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(target, c.replaced ? newProgram : oldProgram, 0755));
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(PreviousProgramPath(target), oldProgram, 0755));
        test::WriteFile(CombinePath(config.UpdatesDir(), kProbationFileName),
                        "[probation]\nversion=0.2.36\nsha256=" + platform::Sha256Hex(*platform::Sha256Of(newProgram)) +
                            "\nagent_failures=0\n");
        ::chmod(CombinePath(config.UpdatesDir(), kProbationFileName).c_str(), 0644);
        test::WriteFile(target + ".tmp.4242.0", newProgram.substr(0, 100));  // a copy cut short

        launched.clear();
        platform::WakeEvent stop;
        stop.Set();
        UpdateWorker worker = Worker();
        EXPECT_TRUE(worker.Run(stop));
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0][1], "--finish-update");
        platform::RemoveFile(launched[0][0]);

        servicesFail = c.newFails;
        UpdateMachine machine = Machine();
        EXPECT_EQ(FinishLeftUpdate(config.UpdatesDir(), target, machine), c.code);
        servicesFail = false;
        EXPECT_EQ(FileBytes(target), *c.installed);
        EXPECT_FALSE(platform::LinkStat(CombinePath(config.UpdatesDir(), kProbationFileName)));
        EXPECT_FALSE(platform::LinkStat(target + ".tmp.4242.0"));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "start");  // the services run at the end, whatever happened
    }
    EXPECT_EQ(ReadInstallHistory(config.UpdatesDir()).rolledBackHashes,
              std::vector<std::string>{platform::Sha256Hex(*platform::Sha256Of(newProgram))});
}

// The updater killed while it puts the previous program back: until that program is in place the
// probation stays, and the next start finishes the rollback.
TEST_F(UpdaterFaultTest, ARollbackCutShortIsFinishedAtTheNextStart) {
    UpdateMachine machine = Machine();
    bool probationAtRollback = false;
    machine.copyProgram = [&](const std::string& from, const std::string& to) {
        if (to != target) return CopyProgramFile(from, to);
        probationAtRollback = platform::LinkStat(CombinePath(config.UpdatesDir(), kProbationFileName)).has_value();
        return false;  // the kill: the previous program never gets back
    };
    servicesFail = true;
    EXPECT_EQ(ApplyUpdateFromSource(payload, target, true, machine), 2);
    EXPECT_TRUE(probationAtRollback);
    EXPECT_EQ(FileBytes(target), newProgram);
    ASSERT_TRUE(platform::LinkStat(CombinePath(config.UpdatesDir(), kProbationFileName)));

    UpdateMachine next = Machine();
    EXPECT_EQ(FinishLeftUpdate(config.UpdatesDir(), target, next), 3);
    EXPECT_EQ(FileBytes(target), oldProgram);
    EXPECT_EQ(Status().status, "rolled_back");
    EXPECT_FALSE(platform::LinkStat(CombinePath(config.UpdatesDir(), kProbationFileName)));
    EXPECT_EQ(calls.back(), "start");
}

// An updater killed right after the swap had not recorded the version as the highest installed:
// finishing its probation does, and a program whose version cannot be recorded is not kept.
TEST_F(UpdaterFaultTest, AFinishedProbationRecordsTheVersion) {
    const std::string probation = CombinePath(config.UpdatesDir(), kProbationFileName);
    struct Case {
        const char* what;
        bool historyWritable;
        int code;
        const char* status;
        const std::string* installed;
        const char* highest;
    };
    const Case cases[] = {
        {"recorded", true, 0, "", &newProgram, kNewVersion},
        {"cannot be recorded", false, 3, "apply_failed", &oldProgram, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        WriteUpdateStatus(config, "", "", "");
        platform::RemoveFile(InstallHistoryPath(config.UpdatesDir()));
        if (!c.historyWritable) platform::MakeDirectory(InstallHistoryPath(config.UpdatesDir()));
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(target, newProgram, 0755));
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(PreviousProgramPath(target), oldProgram, 0755));
        ASSERT_TRUE(platform::WriteFileAtomicWithMode(
            probation, "[probation]\nversion=0.2.36\nsha256=" + platform::Sha256Hex(*platform::Sha256Of(newProgram)) +
                           "\nagent_failures=0\n", 0644));
        UpdateMachine machine = Machine();
        EXPECT_EQ(FinishLeftUpdate(config.UpdatesDir(), target, machine), c.code);
        EXPECT_EQ(FileBytes(target), *c.installed);
        EXPECT_EQ(Status().status, c.status);
        EXPECT_EQ(ReadInstallHistory(config.UpdatesDir()).highestVersion, c.highest);
        EXPECT_TRUE(ReadInstallHistory(config.UpdatesDir()).rolledBackHashes.empty());
        EXPECT_FALSE(platform::LinkStat(probation));
        EXPECT_EQ(calls.back(), "start");
        platform::RemoveEmptyDirectory(InstallHistoryPath(config.UpdatesDir()));
    }
}

// A development build may be far larger than any payload; the updater never reads a program
// whole to judge it, so size sets no limit (the file is sparse: no disk is used).
TEST_F(UpdaterFaultTest, AnInstalledProgramIsJudgedWithoutReadingItWhole) {
    const std::string probation = CombinePath(config.UpdatesDir(), kProbationFileName);
    ASSERT_EQ(::truncate(target.c_str(), (1ll << 30) + 1), 0);
    const auto digest = platform::Sha256OfFile(target);
    ASSERT_TRUE(digest);
    ASSERT_TRUE(platform::WriteFileAtomicWithMode(
        probation, "[probation]\nversion=0.2.36\nsha256=" + platform::Sha256Hex(*digest) + "\nagent_failures=0\n",
        0644));
    UpdateMachine machine = Machine();
    // No previous program to go back to: the installed one stays once it is recognised as the update.
    EXPECT_EQ(FinishLeftUpdate(config.UpdatesDir(), target, machine), 0);
    EXPECT_EQ(ReadInstallHistory(config.UpdatesDir()).highestVersion, kNewVersion);
    EXPECT_FALSE(platform::LinkStat(probation));
}

// Every exit of the updater after it stopped the services starts them again and says why; one
// that cannot even keep the running program stops nothing and still writes a status.
TEST_F(UpdaterFaultTest, NoExitLeavesTheServicesStopped) {
    UpdateMachine machine = Machine();
    machine.copyProgram = [&](const std::string&, const std::string&) { return false; };  // the disk is full
    EXPECT_EQ(ApplyUpdateFromSource(payload, target, true, machine), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Status().status, "apply_failed");
    EXPECT_EQ(FileBytes(target), oldProgram);
    {
        const auto held = platform::FileLock::TryAcquire(CombinePath(config.UpdatesDir(), "apply.lock"));
        ASSERT_TRUE(held);
        UpdateMachine busy = Machine();
        EXPECT_EQ(ApplyUpdateFromSource(payload, target, true, busy), 1);
        EXPECT_TRUE(calls.empty());
    }
}

// Support's request for the log, answered by a server that drips its reply: the update service's
// stop ends the upload as it ends the heartbeat, rather than the minute a reply may take.
TEST(UpdateServiceStopTest, TheStopEndsALogUpload) {
    test::TempDir dir;
    ManualClock clock{platform::DateTime{2026, 12, 14, 10, 0, 0, 0}};
    platform::ScopedClock installed{clock};
    std::atomic<bool> stop{false};
    std::atomic<int> dripped{0};
    constexpr int kReplyBytes = 300;
    test::RawHttpServer server([&](test::RawConnection& conn, const std::string& head) {
        std::string body;
        conn.ReadBody(head, body);
        if (head.find("/api/player/heartbeat") != std::string::npos) {
            conn.Respond(200, R"({"type":"request_logs"})");
            return;
        }
        stop = true;  // SIGTERM arrives while the upload's reply comes in
        if (!conn.Send("HTTP/1.1 200 X\r\nConnection: close\r\nContent-Length: " + std::to_string(kReplyBytes) +
                       "\r\n\r\n")) {
            return;
        }
        for (int i = 0; i < kReplyBytes && conn.Send("x"); ++i) {
            ++dripped;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    AppConfig config;
    config.data_dir = dir / "data";
    config.log_dir = dir / "data/logs";
    config.cache_dir = dir / "data/cache";
    config.state_dir = dir / "state";
    for (const std::string& folder : {config.data_dir, config.log_dir, config.cache_dir, config.state_dir}) {
        platform::MakeDirectory(folder);
    }
    config.station_id = kPoint;
    config.heartbeat_url = server.Url("/api/player/heartbeat");
    Logger::Init(config.log_dir);
    UpdateWorker worker([&] { return config; }, UpdateTrust{},
                        [](const std::vector<std::string>&) { return Outcome::Done(); });
    EXPECT_TRUE(worker.SendUpdateHeartbeat([&] { return stop.load(); }));
    const std::string log = test::ReadFileText(CombinePath(config.log_dir, kLogFileName));
    Logger::Reset();
    EXPECT_NE(log.find("Diagnostic log upload failed"), std::string::npos) << log;
    EXPECT_LT(dripped.load(), kReplyBytes);
}

}  // namespace
}  // namespace orv
