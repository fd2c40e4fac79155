#include "app/UpdaterRole.h"

#include <cstdio>

#include "core/Logger.h"
#include "core/Paths.h"
#include "install/ServiceInstall.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"
#include "schedule/Playlist.h"
#include "update/PendingUpdate.h"
#include "update/UpdateApply.h"

namespace orv {

namespace {

constexpr uint64_t kEndProcessesWaitMs = 10000;

int RunUpdater(const std::string& source, const std::string& target, bool staged) {
    const std::string logDir = UpdaterLogDirectory(source, target);
    EnsureDirectoryTree(logDir);
    Logger::Init(logDir);
    const auto manager = platform::ConnectSystemServiceManager();
    if (!manager) {
        Logger::Error("Update not applied: systemd cannot be reached to stop and start the services");
        std::fprintf(stderr, "orvantis: systemd cannot be reached; the update was not applied\n");
        return 1;
    }
    UpdateMachine machine{
        [&] { StopInstalledServices(*manager); },
        [&] { return StartInstalledServices(*manager); },
        [&] { return IsAnyInstalledServiceFailing(*manager); },
        UpdateTrust::OfThisMachine(),
        [](const std::string& exe) { return platform::EndProcessesRunning(exe, kEndProcessesWaitMs); },
    };
    return ApplyUpdateFromSource(source, target, staged, machine);
}

}  // namespace

int RunApplyStagedUpdate(const std::string& source, const std::string& target) {
    const int code = RunUpdater(source, target, true);
    // The throw-away copy that runs this has done its work; it would pile up otherwise.
    const std::string self = ExePath();
    if (self != target && FileNameFromLocalPath(self).rfind(kUpdaterCopyPrefix, 0) == 0) platform::RemoveFile(self);
    return code;
}

int RunApplyUpdate(const std::string& target) { return RunUpdater(ExePath(), target, false); }

}  // namespace orv
