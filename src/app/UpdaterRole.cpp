/*
 * Runs the three updater commands through one routine that loads the configuration, opens a log,
 * connects to systemd and builds the update machine from stop, start, failure-check and
 * process-ending callbacks. Finish judges a probation left in the updates folder; Apply and
 * ApplyStaged install from a source over the target. ApplyStaged and Finish remove this updater
 * copy afterwards; Apply does not.
 */
#include "app/UpdaterRole.h"

#include <cstdio>

#include "core/Logger.h"
#include "core/Paths.h"
#include "install/ServiceInstall.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"
#include "schedule/Playlist.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"
#include "update/UpdateApply.h"

namespace orv {

namespace {

// Ten seconds given to EndProcessesRunning for the processes running an executable to end.
constexpr uint64_t kEndProcessesWaitMs = 10000;

enum class Work { Apply, ApplyStaged, Finish };

int RunUpdater(const std::string& source, const std::string& target, Work work) {
    const AppConfig config = AppConfig::Load();
    // Apply logs where UpdaterLogDirectory puts it for its source and target; the other two log to
    // the configured log folder.
    const std::string logDir = work == Work::Apply ? UpdaterLogDirectory(source, target) : config.log_dir;
    EnsureDirectoryTree(logDir);
    Logger::Init(logDir);
    const auto manager = platform::ConnectSystemServiceManager();
    if (!manager) {
        Logger::Error("Update not applied: systemd cannot be reached to stop and start the services");
        std::fprintf(stderr, "orvantis: systemd cannot be reached; the update was not applied\n");
        // Only the staged path records this failure in the update status.
        if (work == Work::ApplyStaged) WriteUpdateStatus(config, "apply_failed", "", "systemd_unreachable");
        return 1;
    }
    UpdateMachine machine{
        [&] { StopInstalledServices(*manager); },
        [&] { return StartInstalledServices(*manager); },
        [&] { return IsAnyInstalledServiceFailing(*manager); },
        UpdateTrust::OfThisMachine(),
        [](const std::string& exe) { return platform::EndProcessesRunning(exe, kEndProcessesWaitMs); },
    };
    if (work == Work::Finish) return FinishLeftUpdate(config.UpdatesDir(), target, machine);
    return ApplyUpdateFromSource(source, target, work == Work::ApplyStaged, machine);
}

// The throw-away copy that runs this has done its work; it would pile up otherwise.
void RemoveThisCopy(const std::string& target) {
    const std::string self = ExePath();
    // rfind at position 0 is a starts-with test: the running file is deleted only when its name
    // has the updater-copy prefix and it is not the target, so the installed program does not
    // delete itself.
    if (self != target && FileNameFromLocalPath(self).rfind(kUpdaterCopyPrefix, 0) == 0) platform::RemoveFile(self);
}

}  // namespace

int RunApplyStagedUpdate(const std::string& source, const std::string& target) {
    const int code = RunUpdater(source, target, Work::ApplyStaged);
    RemoveThisCopy(target);
    return code;
}

int RunFinishUpdate(const std::string& target) {
    const int code = RunUpdater(ExePath(), target, Work::Finish);
    RemoveThisCopy(target);
    return code;
}

int RunApplyUpdate(const std::string& target) { return RunUpdater(ExePath(), target, Work::Apply); }

}  // namespace orv
