#include "app/AgentRole.h"

#include <thread>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "install/AgentLock.h"
#include "install/PlaybackSupervisor.h"
#include "platform/AgentStopFlag.h"
#include "platform/InstanceLock.h"
#include "platform/StopEvent.h"
#include "platform/TerminationSignals.h"
#include "playout/Scheduler.h"
#include "status/ProcessSignals.h"
#include "status/RuntimeStatus.h"

namespace orv {

namespace {
constexpr uint64_t kStopWatchSliceMs = 1000;
}  // namespace

int RunAgent() {
    platform::StopEvent stop;
    // Before any other thread exists, so that only the watcher receives the signals.
    platform::TerminationSignals signals([&stop](int) { stop.Signal(); });
    const AppConfig config = AppConfig::Load();
    Logger::Init(config.log_dir);
    Logger::AddSecret(config.player_password);
    if (!signals.ok()) {
        Logger::Error("Audio agent could not install its stop signal handler");
        return 1;
    }

    const platform::AgentStopFlag stopFlag(AgentStopPath(config));
    platform::InstanceLock lock("OrvantisAudioAgent");
    if (!TakeAgentLock(lock, stopFlag)) return 2;

    RuntimeStatus status;
    status.SetStatusFile(config.RuntimeStatusPath());
    status.SetPoint(config.station_id, config.point_name);

    if (!EnsureDirectoryTree(GetExeDirectory(stopFlag.path()))) return 1;
    // The request that made an older agent give way must not stop this one.
    if (stopFlag.Reset() != platform::AgentStopFlag::Cleared::Clear) {
        Logger::Error("Something other than a stop request was at " + stopFlag.path() + "; it is not taken for one");
    }
    std::thread watcher([&] {
        while (!stop.IsSignalled()) {
            if (stopFlag.WaitFor(kStopWatchSliceMs)) stop.Signal();
        }
    });

    Logger::Info("Audio agent started");
    bool gaveUp = false;
    {
        Scheduler scheduler(config, &status);
        // The supervisor starts a fresh agent when this one ends.
        scheduler.SetGiveUpOnDeadOutput(true);
        scheduler.Run(stop);
        gaveUp = scheduler.OutputGaveUp();
    }
    stop.Signal();
    watcher.join();
    return gaveUp ? kAgentExitOutputGaveUp : 0;
}

}  // namespace orv
