// The playing process over a minute of two-deck playback with crossfades: CPU and peak memory of
// the real `orvantis --console` (output to SDL's disk driver writing to /dev/null), measured in
// the same run against mpd playing the same files with the same crossfade to its null output.
// Without mpd installed (apt-get install mpd) only the player is measured.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helpers/AudioFixtures.h"
#include "helpers/Programs.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "schedule/Playlist.h"

namespace {

using orv::platform::ChildProcess;

constexpr int kItems = 5;
constexpr int kItemSeconds = 20;
constexpr int kSpacingSeconds = 15;  // 5 s of every item overlap the next: both decks busy
constexpr int kWarmUpSeconds = 5;
constexpr int kMeasureSeconds = 60;

struct Measured {
    double cpuPercent = 0;
    double peakMb = 0;
    bool ok = false;
};

Measured Measure(std::vector<ChildProcess*> processes) {
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    std::vector<uint64_t> before;
    for (auto* p : processes) before.push_back(p->ResourceUsage().value_or(ChildProcess::Usage{}).cpuMs);
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    Measured m;
    m.ok = true;
    for (size_t i = 0; i < processes.size(); ++i) {
        const auto after = processes[i]->ResourceUsage();
        if (!after) return {};
        m.cpuPercent += double(after->cpuMs - before[i]) / (kMeasureSeconds * 10.0);
        m.peakMb += double(after->peakRssBytes) / 1048576.0;
    }
    return m;
}

bool FindOnPath(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
        if (std::filesystem::exists(std::string(dir) + "/" + name)) return true;
    }
    return false;
}

}  // namespace

int main() {
    orv::test::TempDir dir;
    const std::string server = dir / "server";
    std::filesystem::create_directories(server + "/media");
    orv::test::WriteFile(server + "/points/123456789.json", R"({"password":"7654321","name":"bench"})");
    const uint32_t first = orv::MillisecondsFromMidnight() + 3000;
    std::string elems;
    for (int i = 0; i < kItems; ++i) {
        const std::string name = "item" + std::to_string(i) + ".mp3";
        const std::string path = server + "/media/" + name;
        if (!orv::test::MakeToneFile(path, 330.0 + 110 * i, kItemSeconds, 44100, 0.4, "-c:a libmp3lame -b:a 192k")) {
            std::fprintf(stderr, "could not make %s with the ffmpeg tool\n", path.c_str());
            return 1;
        }
        elems += "<ELEM><ID>" + std::to_string(i) + "</ID><StartTime>" +
                 std::to_string(first + uint32_t(i * kSpacingSeconds * 1000)) + "</StartTime><Runtime>" +
                 std::to_string(kItemSeconds * 1000) + "</Runtime><File>" + name + "</File></ELEM>";
    }
    orv::test::WriteFile(server + "/playlists/123456789/" +
                             std::to_string(orv::DateKey(orv::platform::CurrentClock().LocalNow())) + ".xml",
                         "<PLAYLIST>" + elems + "</PLAYLIST>");
    orv::test::RefServerProcess ref(server);
    if (ref.baseUrl().empty()) return 1;

    const std::string exe = orv::test::CopyProgramTo("orvantis", dir.path());
    orv::test::WriteFile(dir / "Orvantis.ini", ref.PlayerIni());
    ChildProcess player;
    ChildProcess::Options options;
    options.extraEnv = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null"};
    options.stdoutPath = options.stderrPath = dir / "player.out";
    if (!player.Start(exe, {"--console"}, options)) return 1;

    const bool withMpd = FindOnPath("mpd");
    ChildProcess mpd, control;
    if (withMpd) {
        const std::string port = "46600";
        orv::test::WriteFile(dir / "mpd.conf",
                             "music_directory \"" + server + "/media\"\ndb_file \"" + dir.path() +
                                 "/mpd.db\"\nbind_to_address \"127.0.0.1\"\nport \"" + port +
                                 "\"\nauto_update \"no\"\naudio_output {\n type \"null\"\n name \"null\"\n sync \"yes\"\n}\n");
        ChildProcess::Options quiet;
        quiet.stdoutPath = quiet.stderrPath = dir / "mpd.out";
        if (!mpd.Start("/usr/bin/mpd", {"--no-daemon", dir / "mpd.conf"}, quiet)) return 1;
        // The protocol is a few text lines; bash's /dev/tcp is enough to start the playlist.
        const std::string script = "sleep 1; exec 3<>/dev/tcp/127.0.0.1/" + port +
                                   "; printf 'update\\n' >&3; sleep 2; printf 'crossfade " +
                                   std::to_string(kItemSeconds - kSpacingSeconds) +
                                   "\\nadd \"\"\\nrepeat 1\\nplay\\nclose\\n' >&3; sleep 1";
        control.Start("/bin/bash", {"-c", script}, quiet);
        control.WaitFor(10000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(first > orv::MillisecondsFromMidnight()
                                                              ? first - orv::MillisecondsFromMidnight()
                                                              : 0));
    // Both are measured over the same minute.
    Measured mine, theirs;
    std::thread other([&] {
        if (withMpd) theirs = Measure({&mpd});
    });
    mine = Measure({&player});
    other.join();
    player.Send(ChildProcess::Signal::Interrupt);
    player.WaitFor(30000);
    if (withMpd) {
        mpd.Send(ChildProcess::Signal::Terminate);
        mpd.WaitFor(30000);
    }
    if (!mine.ok) return 1;
    std::printf("one minute of two-deck playback with %d s crossfades (MP3, 192 kbit/s)\n",
                kItemSeconds - kSpacingSeconds);
    std::printf("%-22s %8s %12s\n", "process", "CPU %", "peak RSS MB");
    std::printf("%-22s %8.2f %12.1f\n", "orvantis --console", mine.cpuPercent, mine.peakMb);
    if (withMpd && theirs.ok) {
        std::printf("%-22s %8.2f %12.1f\n", "mpd (null output)", theirs.cpuPercent, theirs.peakMb);
        std::printf("CPU ratio orvantis/mpd: %.2f (goal <= 0.5); RSS goal < 40 MB\n",
                    theirs.cpuPercent > 0 ? mine.cpuPercent / theirs.cpuPercent : 0.0);
    } else {
        std::printf("mpd not measured (install it with apt-get install mpd)\n");
    }
    return 0;
}
