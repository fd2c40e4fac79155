// The operator window's once-a-second status refresh over a cache of 30,000 files: the time the
// window's own thread spends per refresh (the CPU column; the walk of the cache runs on a worker
// of its own at most once a minute, and only while the agent's file does not give the figures).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "core/Paths.h"
#include "helpers/TempDir.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "platform/Clock.h"
#include "status/AgentProgress.h"
#include "status/RuntimeStatus.h"
#include "ui/MainWindow.h"

namespace orv {
namespace {

constexpr int kCachedFiles = 30000;

class Services final : public ui::ServiceController {
public:
    Installation QueryInstallation() override { return Installation::Installed; }
    bool IsRunning() override { return running; }
    bool Start() override { return false; }
    InstallResult InstallAndStart() override { return InstallResult::InstallFailed; }
    bool SessionInPlayersGroup() override { return true; }
    bool running = true;
};

struct Player {
    test::TempDir dir;
    AppConfig config;
    std::shared_ptr<Services> services = std::make_shared<Services>();
    RuntimeStatus agent;
    std::unique_ptr<ui::MainWindow> window;
};

void WriteTick(const AppConfig& config) {
    const uint64_t tick = platform::CurrentClock().TickMs();
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char((tick >> (8 * i)) & 0xff);
    test::WriteFile(AgentProgressPath(config.log_dir), bytes);
}

// Made on first use; gone before the application object is.
std::unique_ptr<Player> player;

Player& Shared() {
    if (player) return *player;
    player = std::make_unique<Player>();
    Player& p = *player;
    AppConfig& c = p.config;
    c.data_dir = p.dir / "data";
    c.media_dir = c.data_dir;
    c.cache_dir = CombinePath(c.data_dir, "cache");
    c.log_dir = CombinePath(c.data_dir, "logs");
    c.data_ini_path = CombinePath(c.data_dir, "Orvantis.ini");
    c.station_id = "123456789";
    c.player_password = "7654321";
    c.player_session_id = "S";
    EnsureDirectoryTree(c.cache_dir);
    EnsureDirectoryTree(c.log_dir);
    for (int i = 0; i < kCachedFiles; ++i) {
        std::string folder = c.CategoryDir(kMediaCategories[i % 3]);
        if (i % 10 == 0) folder = CombinePath(folder, "sub" + std::to_string(i % 7));
        EnsureDirectoryTree(folder);
        test::WriteFile(CombinePath(folder, CacheFileNameFromUrl("http://server.example/media/t" + std::to_string(i) + ".mp3")), "x");
    }
    p.agent.SetStatusFile(c.RuntimeStatusPath());
    p.agent.SetPoint("123456789", "");
    p.agent.SetConnection(true);
    p.agent.SetCacheStats(kCachedFiles, 100ull << 30, 30ull << 20, 10ull << 30, true);
    p.agent.SetAudioOutput("ok", "");
    p.agent.SetPlayback("playing", "a.mp3");
    WriteTick(c);

    ui::WindowOptions options;
    options.services = p.services;
    options.environment.exeDir = p.dir / "program";
    options.environment.getEnv = [](const char*) { return std::optional<std::string>(); };
    options.folders.autostart = p.dir / "home/.config/autostart";
    options.folders.systemAutostart = p.dir / "etc/xdg/autostart";
    options.folders.desktop = p.dir / "home/Desktop";
    options.folders.applications = p.dir / "home/.local/share/applications";
    options.folders.systemApplications = p.dir / "usr/local/share/applications";
    options.folders.icons = p.dir / "home/.local/share/icons";
    options.exePath = p.dir / "program/orvantis";
    options.trayAvailable = [] { return false; };
    p.window = std::make_unique<ui::MainWindow>(c, options);
    return p;
}

// The agent keeps its file current and nothing changed: read, compare, done.
void BM_RefreshAgentFileUnchanged(benchmark::State& state) {
    Player& p = Shared();
    p.services->running = true;
    WriteTick(p.config);
    p.window->UpdateInfo();
    for (auto _ : state) p.window->UpdateInfo();
}
BENCHMARK(BM_RefreshAgentFileUnchanged)->Unit(benchmark::kMicrosecond);

// The agent's file changed since the last refresh: the panel is written anew.
void BM_RefreshAgentFileChanged(benchmark::State& state) {
    Player& p = Shared();
    p.services->running = true;
    WriteTick(p.config);
    int track = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.agent.SetPlayback("playing", "track" + std::to_string(++track % 2) + ".mp3");
        state.ResumeTiming();
        p.window->UpdateInfo();
    }
}
BENCHMARK(BM_RefreshAgentFileChanged)->Unit(benchmark::kMicrosecond);

// The service stopped: the window's own view, with the figures of a walk that ran on its worker.
void BM_RefreshOwnView(benchmark::State& state) {
    Player& p = Shared();
    p.services->running = false;
    p.window->UpdateInfo();
    while (p.window->measuring()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (auto _ : state) p.window->UpdateInfo();
    p.services->running = true;
}
BENCHMARK(BM_RefreshOwnView)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orv::player.reset();
    return 0;
}
