// The playing process against mpd, as fairly as one machine allows: the real `orvantis
// --console` plays a schedule of five 20 s stereo items at 44.1 kHz (chords, a beat and noise;
// four MP3 at 192 kbit/s, one FLAC) with 5 s crossfades, while two mpd instances play the same
// files with the same crossfade: one at its native output format, one converting to 48 kHz
// float as the player does. Each of the three plays into the null sink of a PulseAudio server of
// its own started here, in its own runtime folder, so that what each costs its server is measured
// beside it (a client's settings can move work into the server). A warm-up play first has the player download the files and
// measure their loudness, which it does once per file and keeps; every run starts with those, as
// a player does from its second day on. Each run measures the same window for all three: CPU, and
// RSS and PSS from smaps_rollup at its end. The decode floor is the project's decoder decoding
// the same files as fast as it can. Last, the player with nothing to play for a long while:
// CPU and wake-ups (voluntary context switches of all its threads) per second, and how long
// the next start then took to open the sleeping device again.
//
//   bench_playing_process [--runs N] [--seconds S] [--idle-seconds S] [--program PATH]
//
// --runs 0 gives the idle figures alone; --program measures another build of orvantis (an older
// one, to compare). mpd is needed for the comparison (apt-get install mpd); without it only the
// player is measured.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioDecoder.h"
#include "helpers/AudioFixtures.h"
#include "helpers/Programs.h"
#include "helpers/PulseServer.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "schedule/Playlist.h"

namespace {

using orv::platform::ChildProcess;

constexpr int kItems = 5;
constexpr int kFlacItem = 2;
constexpr int kItemSeconds = 20;
constexpr int kSpacingSeconds = 15;  // 5 s of every item overlap the next: both decks busy
constexpr int kCrossfadeSeconds = kItemSeconds - kSpacingSeconds;
constexpr int kWarmUpSeconds = 5;
constexpr int kLeadMs = 8000;  // from starting the processes to the first item
// How long the player has had nothing to play before the idle window opens.
constexpr int kIdleSettleSeconds = 20;

struct Settings {
    int runs = 5;
    int seconds = 60;
    int idleSeconds = 60;
    std::string program;
};

struct Sample {
    double cpuPercent = 0;
    double rssMb = 0;
    double pssMb = 0;
    int libraries = 0;  // shared objects mapped
    bool qt = false;    // a Qt library among them
    bool ok = false;
};

struct Memory {
    double rssMb = 0, pssMb = 0;
    int libraries = 0;
    bool qt = false;
};

Memory ReadMemory(int pid) {
    Memory m;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        double kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %lf", &kb) == 1) m.rssMb = kb / 1024;
        if (std::sscanf(line.c_str(), "Pss: %lf", &kb) == 1) m.pssMb = kb / 1024;
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> seen;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        seen.push_back(path);
        if (path.find("libQt") != std::string::npos) m.qt = true;
    }
    m.libraries = int(seen.size());
    return m;
}

// Voluntary context switches of all the process's threads so far: each is a sleep, ended by a
// wake-up. (Preemptions, the involuntary ones, tell of the machine's load, not of the process.)
uint64_t ContextSwitches(int pid) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            unsigned long long n = 0;
            if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %llu", &n) == 1) total += n;
        }
    }
    return total;
}

// The same by thread (name and id), to tell which thread wakes.
std::vector<std::pair<std::string, uint64_t>> SwitchesByThread(int pid) {
    std::vector<std::pair<std::string, uint64_t>> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string name;
        uint64_t total = 0;
        for (std::string line; std::getline(status, line);) {
            unsigned long long n = 0;
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %llu", &n) == 1) total += n;
        }
        out.emplace_back(name + " " + task.path().filename().string(), total);
    }
    return out;
}

// The largest resident mappings of a process, summed by file, as "name MB, ...".
std::string LargestMappings(int pid, size_t count) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<std::pair<std::string, double>> sizes;
    std::string current;
    for (std::string line; std::getline(smaps, line);) {
        double kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %lf", &kb) == 1) {
            auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& e) { return e.first == current; });
            if (it == sizes.end())
                sizes.emplace_back(current, kb);
            else
                it->second += kb;
        } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 &&
                   line.find(':') > 17) {
            const size_t slash = line.find('/');
            const size_t bracket = line.find('[');
            current = slash != std::string::npos     ? std::filesystem::path(line.substr(slash)).filename().string()
                      : bracket != std::string::npos ? line.substr(bracket)
                                                     : "[anonymous]";
        }
    }
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    char text[160];
    for (size_t i = 0; i < sizes.size() && i < count; ++i) {
        std::snprintf(text, sizeof text, "%s%s %.1f", i ? ", " : "", sizes[i].first.c_str(), sizes[i].second / 1024);
        out += text;
    }
    return out;
}

// CPU ns of all the process's threads so far (finer than the rusage ticks, for the idle figure).
uint64_t ThreadsCpuNs(int pid) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (schedstat >> ns) total += ns;
    }
    return total;
}

// CPU of each process over the same `seconds`, memory at the end.
std::vector<Sample> Measure(const std::vector<ChildProcess*>& processes, int seconds) {
    std::vector<uint64_t> before;
    for (auto* p : processes) before.push_back(p->ResourceUsage().value_or(ChildProcess::Usage{}).cpuMs);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<Sample> out;
    for (size_t i = 0; i < processes.size(); ++i) {
        Sample s;
        const auto after = processes[i]->ResourceUsage();
        if (after && processes[i]->running()) {
            s.cpuPercent = double(after->cpuMs - before[i]) / (seconds * 10.0);
            const Memory m = ReadMemory(processes[i]->pid());
            s.rssMb = m.rssMb;
            s.pssMb = m.pssMb;
            s.libraries = m.libraries;
            s.qt = m.qt;
            s.ok = true;
        }
        out.push_back(s);
    }
    return out;
}

std::string FindOnPath(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

// Music-like stereo: a major chord per item with slow swells, a beat twice a second and noise,
// the two channels apart.
bool MakeMusicFile(const std::string& path, int index, const std::string& codecArgs) {
    const double roots[kItems] = {220.0, 246.94, 261.63, 293.66, 329.63};
    auto channel = [&](double detune, int noiseSeed) {
        const double r = roots[index] * detune;
        std::ostringstream e;
        e << "0.16*sin(2*PI*" << r << "*t)*(0.6+0.4*sin(2*PI*0.3*t))"
          << "+0.12*sin(2*PI*" << r * 1.2599 << "*t)*(0.5+0.5*sin(2*PI*0.7*t))"
          << "+0.10*sin(2*PI*" << r * 1.4983 << "*t)"
          << "+0.06*sin(2*PI*" << r * 2 << "*t)*(0.5+0.5*sin(2*PI*1.1*t))"
          << "+0.25*exp(-18*(2*t-floor(2*t)))*sin(2*PI*55*t)"
          << "+0.05*(random(" << noiseSeed << ")-0.5)";
        return e.str();
    };
    return orv::test::RunFfmpeg("-f lavfi -i \"aevalsrc='" + channel(1.0, 0) + "|" + channel(1.003, 1) +
                                "':s=44100:d=" + std::to_string(kItemSeconds) + "\" " + codecArgs + " \"" + path +
                                "\"");
}

std::string ItemName(int i) { return "item" + std::to_string(i) + (i == kFlacItem ? ".flac" : ".mp3"); }

// A schedule of the items from `first` (ms from midnight) on, as today's playlist.
void WritePlaylist(const std::string& server, uint32_t first) {
    std::string elems;
    for (int i = 0; i < kItems; ++i) {
        elems += "<ELEM><ID>" + std::to_string(i) + "</ID><StartTime>" +
                 std::to_string(first + uint32_t(i * kSpacingSeconds * 1000)) + "</StartTime><Runtime>" +
                 std::to_string(kItemSeconds * 1000) + "</Runtime><File>" + ItemName(i) + "</File></ELEM>";
    }
    orv::test::WriteFile(server + "/playlists/123456789/" +
                             std::to_string(orv::DateKey(orv::platform::CurrentClock().LocalNow())) + ".xml",
                         "<PLAYLIST>" + elems + "</PLAYLIST>");
}

bool StartPlayer(ChildProcess& player, const Settings& settings, const std::string& dir,
                 const orv::test::RefServerProcess& ref, const orv::test::PulseServer& pulse) {
    std::filesystem::create_directories(dir);
    std::string exe;
    if (settings.program.empty()) {
        exe = orv::test::CopyProgramTo("orvantis", dir);
    } else {
        exe = dir + "/orvantis";
        std::filesystem::copy_file(settings.program, exe, std::filesystem::copy_options::overwrite_existing);
    }
    orv::test::WriteFile(dir + "/Orvantis.ini", ref.PlayerIni());
    ChildProcess::Options options;
    options.extraEnv = pulse.Environment();
    options.stdoutPath = options.stderrPath = dir + "/player.out";
    return bool(player.Start(exe, {"--console"}, options));
}

// One mpd on the shop sink; `format` empty for its native output.
bool StartMpd(ChildProcess& mpd, ChildProcess& control, const std::string& dir, const std::string& media, int port,
              const std::string& format, const orv::test::PulseServer& pulse) {
    std::filesystem::create_directories(dir);
    orv::test::WriteFile(dir + "/mpd.conf", "music_directory \"" + media + "\"\ndb_file \"" + dir +
                                                "/mpd.db\"\nbind_to_address \"127.0.0.1\"\nport \"" +
                                                std::to_string(port) +
                                                "\"\nauto_update \"no\"\naudio_output {\n type \"pulse\"\n name "
                                                "\"shop\"\n sink \"shop\"\n" +
                                                (format.empty() ? "" : " format \"" + format + "\"\n") + "}\n");
    ChildProcess::Options options;
    options.extraEnv = pulse.Environment();
    options.stdoutPath = options.stderrPath = dir + "/mpd.out";
    if (!mpd.Start(FindOnPath("mpd"), {"--no-daemon", dir + "/mpd.conf"}, options)) return false;
    // The protocol is a few text lines; bash's /dev/tcp is enough to start the playlist.
    // mpd takes a while to listen on a loaded machine: connect until it does (up to 20 s).
    const std::string script = "for i in $(seq 40); do exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                               " && break; sleep 0.5; done; printf 'update\\n' >&3; sleep 2; printf 'crossfade " +
                               std::to_string(kCrossfadeSeconds) +
                               "\\nadd \"\"\\nrepeat 1\\nplay\\nclose\\n' >&3; sleep 1";
    ChildProcess::Options quiet;
    quiet.stdoutPath = quiet.stderrPath = dir + "/control.out";
    return bool(control.Start("/bin/bash", {"-c", script}, quiet));
}

// The downloaded files and their loudness figures of the warm-up play, in a player folder
// about to start (figures without their files would be tidied away as orphans).
void SeedCache(const std::string& warmUp, const std::string& playerDir) {
    for (const char* folder : {"/data/music", "/data/cache"}) {
        std::error_code ec;
        std::filesystem::create_directories(playerDir + folder, ec);
        std::filesystem::copy(warmUp + folder, playerDir + folder, std::filesystem::copy_options::recursive, ec);
    }
}

void Stop(ChildProcess& p, ChildProcess::Signal signal) {
    if (!p.running()) return;
    p.Send(signal);
    if (!p.WaitFor(30000)) {
        p.Send(ChildProcess::Signal::Kill);
        p.WaitFor(10000);
    }
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// CPU ms the project's decoder needs per second of audio, the best of three passes over the files.
double DecodeFloorMsPerSecond(const std::string& media) {
    double best = 1e9;
    std::vector<float> buffer(4096 * 2);
    for (int pass = 0; pass < 3; ++pass) {
        double cpu = 0;
        uint64_t frames = 0;
        for (int i = 0; i < kItems; ++i) {
            orv::AudioDecoder decoder;
            const double start = ThreadCpuMs();
            if (decoder.Open(media + "/" + ItemName(i)) != 0) return 0;
            uint64_t got = 0;
            while (decoder.Read(buffer.data(), 4096, got) == 0 && got > 0) frames += got;
            cpu += ThreadCpuMs() - start;
        }
        best = std::min(best, cpu / (double(frames) / orv::AudioDecoder::kSampleRate));
    }
    return best;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

std::string Show(const Spread& s, const char* format) {
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, format, s.median);
    std::snprintf(b, sizeof b, format, s.min);
    std::snprintf(c, sizeof c, format, s.max);
    return std::string(a) + " (" + b + "-" + c + ")";
}

bool ParseArgs(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--runs")
            s.runs = std::max(0, std::stoi(value));  // 0: the idle figures alone
        else if (arg == "--seconds")
            s.seconds = std::max(5, std::stoi(value));
        else if (arg == "--idle-seconds")
            s.idleSeconds = std::max(0, std::stoi(value));
        else if (arg == "--program")
            s.program = std::filesystem::absolute(value).string();
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArgs(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--seconds S] [--idle-seconds S] [--program PATH]\n", argv[0]);
        return 2;
    }
    if (!orv::test::PulseServer::Available()) {
        std::fprintf(stderr, "pulseaudio, pactl, parec and setpriv are needed\n");
        return 1;
    }
    orv::test::TempDir dir;
    const std::string server = dir / "server";
    const std::string media = server + "/media";
    std::filesystem::create_directories(media);
    orv::test::WriteFile(server + "/points/123456789.json", R"({"password":"7654321","name":"bench"})");
    for (int i = 0; i < kItems; ++i) {
        const std::string codec = i == kFlacItem ? "-c:a flac -sample_fmt s16" : "-c:a libmp3lame -b:a 192k";
        if (!MakeMusicFile(media + "/" + ItemName(i), i, codec)) {
            std::fprintf(stderr, "could not make %s with the ffmpeg tool\n", ItemName(i).c_str());
            return 1;
        }
    }
    const double floorMs = DecodeFloorMsPerSecond(media);

    orv::test::PulseServer pulse, pulseNative, pulseFloat;
    for (orv::test::PulseServer* p : {&pulse, &pulseNative, &pulseFloat}) {
        if (!p->Start()) {
            std::fprintf(stderr, "a PulseAudio server did not start:\n%s\n", p->Log().c_str());
            return 1;
        }
    }
    orv::test::RefServerProcess ref(server);
    if (ref.baseUrl().empty()) return 1;
    const bool withMpd = !FindOnPath("mpd").empty();

    // The player downloads each file and measures its loudness once, and keeps both: a warm-up
    // play does that, so that the runs show playing alone, as from a player's second day on.
    if (settings.runs > 0 || settings.idleSeconds > 0) {
        WritePlaylist(server, orv::MillisecondsFromMidnight() + kLeadMs);
        ChildProcess player;
        if (!StartPlayer(player, settings, dir / "warm-up", ref, pulse)) return 1;
        const std::string measured = dir / "warm-up/data/cache/loudness";
        const auto done = [&] {
            std::error_code ec;
            int n = 0;
            for (const auto& e : std::filesystem::directory_iterator(measured, ec)) n += e.path().extension() == ".loudness";
            return n >= kItems;
        };
        for (int i = 0; i < 240 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Stop(player, ChildProcess::Signal::Interrupt);
        if (!done()) std::fprintf(stderr, "the warm-up play did not measure every file's loudness; the runs will too\n");
    }

    std::vector<Sample> mine, native, converting, mineServer, nativeServer, convertingServer;
    std::string playerMappings;
    for (int run = 0; run < settings.runs; ++run) {
        const uint32_t first = orv::MillisecondsFromMidnight() + kLeadMs;
        WritePlaylist(server, first);
        const std::string runDir = dir / ("run" + std::to_string(run));
        ChildProcess player, mpdNative, mpdFloat, controlNative, controlFloat;
        SeedCache(dir / "warm-up", runDir + "/player");
        if (!StartPlayer(player, settings, runDir + "/player", ref, pulse)) return 1;
        if (withMpd && (!StartMpd(mpdNative, controlNative, runDir + "/mpd-native", media, 46600, "", pulseNative) ||
                        !StartMpd(mpdFloat, controlFloat, runDir + "/mpd-48k", media, 46601, "48000:f:2", pulseFloat))) {
            return 1;
        }
        controlNative.WaitFor(15000);
        controlFloat.WaitFor(15000);
        const uint32_t now = orv::MillisecondsFromMidnight();
        std::this_thread::sleep_for(std::chrono::milliseconds(first > now ? first - now : 0) +
                                    std::chrono::seconds(kWarmUpSeconds));
        std::vector<ChildProcess*> measured = {&player, pulse.Process()};
        if (withMpd) measured.insert(measured.end(), {&mpdNative, pulseNative.Process(), &mpdFloat, pulseFloat.Process()});
        const std::vector<Sample> s = Measure(measured, settings.seconds);
        if (player.running()) playerMappings = LargestMappings(player.pid(), 12);
        Stop(player, ChildProcess::Signal::Interrupt);
        Stop(mpdNative, ChildProcess::Signal::Terminate);
        Stop(mpdFloat, ChildProcess::Signal::Terminate);
        if (!s[0].ok) {
            std::fprintf(stderr, "the player did not keep running; see %s/player/player.out\n", runDir.c_str());
            return 1;
        }
        mine.push_back(s[0]);
        mineServer.push_back(s[1]);
        if (withMpd) {
            native.push_back(s[2]);
            nativeServer.push_back(s[3]);
            converting.push_back(s[4]);
            convertingServer.push_back(s[5]);
        }
        std::fprintf(stderr,
                     "run %d: player %.2f %% (its server %.2f %%), mpd native %.2f %% (%.2f %%), mpd 48k float %.2f %% "
                     "(%.2f %%)\n",
                     run + 1, s[0].cpuPercent, s[1].cpuPercent, withMpd ? s[2].cpuPercent : 0.0,
                     withMpd ? s[3].cpuPercent : 0.0, withMpd ? s[4].cpuPercent : 0.0, withMpd ? s[5].cpuPercent : 0.0);
    }

    if (settings.runs > 0) {
        auto column = [](const std::vector<Sample>& v, double Sample::*field) {
            std::vector<double> out;
            for (const Sample& s : v) out.push_back(s.*field);
            return out;
        };
        auto ratio = [&](const std::vector<Sample>& a, const std::vector<Sample>& b, double Sample::*field) {
            std::vector<double> out;
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
                if (b[i].*field > 0) out.push_back(a[i].*field / (b[i].*field));
            }
            return out;
        };
        std::printf(
            "%d runs of %d s of two-deck playback, %d s crossfades; stereo 44.1 kHz: 4 MP3 at 192 kbit/s, "
            "1 FLAC; each process to the null sink of a PulseAudio server of its own\n\n",
            settings.runs, settings.seconds, kCrossfadeSeconds);
        std::printf(
            "| Process | CPU %%, median (min-max) | RSS MB | PSS MB | libraries | Qt mapped "
            "|\n|---|---|---|---|---|---|\n");
        auto row = [&](const char* name, const std::vector<Sample>& v) {
            if (v.empty()) return;
            std::printf("| %s | %s | %s | %s | %d | %s |\n", name,
                        Show(SpreadOf(column(v, &Sample::cpuPercent)), "%.2f").c_str(),
                        Show(SpreadOf(column(v, &Sample::rssMb)), "%.1f").c_str(),
                        Show(SpreadOf(column(v, &Sample::pssMb)), "%.1f").c_str(), v.back().libraries,
                        v.back().qt ? "yes" : "no");
        };
        row("orvantis --console", mine);
        row("mpd, native output", native);
        row("mpd, 48 kHz float", converting);
        row("its sound server: orvantis's", mineServer);
        row("its sound server: mpd native's", nativeServer);
        row("its sound server: mpd 48 kHz's", convertingServer);
        // What a client's settings cost in all: its own CPU and its server's, run by run.
        auto withServer = [](std::vector<Sample> client, const std::vector<Sample>& server) {
            for (size_t i = 0; i < client.size() && i < server.size(); ++i) client[i].cpuPercent += server[i].cpuPercent;
            return client;
        };
        if (withMpd) {
            std::printf("\n| Ratio orvantis/mpd (same runs) | median (min-max) | goal |\n|---|---|---|\n");
            std::printf("| CPU against mpd native | %s | <= 0.5 |\n",
                        Show(SpreadOf(ratio(mine, native, &Sample::cpuPercent)), "%.2f").c_str());
            std::printf("| CPU with its sound server against mpd native with its | %s | |\n",
                        Show(SpreadOf(ratio(withServer(mine, mineServer), withServer(native, nativeServer),
                                            &Sample::cpuPercent)),
                             "%.2f")
                            .c_str());
            std::printf("| CPU against mpd 48 kHz float | %s | |\n",
                        Show(SpreadOf(ratio(mine, converting, &Sample::cpuPercent)), "%.2f").c_str());
            std::printf("| PSS against mpd native | %s | <= 0.7 |\n",
                        Show(SpreadOf(ratio(mine, native, &Sample::pssMb)), "%.2f").c_str());
        } else {
            std::printf("\nmpd not measured (install it with apt-get install mpd)\n");
        }
        std::printf("\nThe player's largest resident mappings at the end of the last run, MB: %s\n",
                    playerMappings.c_str());
        // Both decks decode during the crossfades: 20 s of audio every 15 s of playing.
        const double audioPerSecond = double(kItemSeconds) / kSpacingSeconds;
        const double playerMs = SpreadOf(column(mine, &Sample::cpuPercent)).median * 10;
        std::printf(
            "\nDecode floor: %.2f ms CPU per second of audio (the project's decoder, 48 kHz stereo float out); "
            "the schedule decodes %.2f s of audio a second, so %.2f ms/s. Player: %.2f ms/s, %.1f x the floor "
            "(goal <= 2.5). RSS goal < 40 MB.\n",
            floorMs, audioPerSecond, floorMs * audioPerSecond, playerMs,
            floorMs > 0 ? playerMs / (floorMs * audioPerSecond) : 0.0);
    }

    if (settings.idleSeconds > 0) {
        // Nothing to play until shortly after the window; then the sleeping device has to open
        // again for the start (at the latest the day's last second).
        const uint32_t later = std::min<uint32_t>(
            orv::MillisecondsFromMidnight() + uint32_t(kIdleSettleSeconds + settings.idleSeconds + 10) * 1000,
            86399000);
        WritePlaylist(server, later);
        ChildProcess player;
        SeedCache(dir / "warm-up", dir / "idle");
        if (!StartPlayer(player, settings, dir / "idle", ref, pulse)) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSettleSeconds));
        const auto threadsBefore = SwitchesByThread(player.pid());
        const uint64_t switches = ContextSwitches(player.pid());
        const uint64_t cpuNs = ThreadsCpuNs(player.pid());
        const std::vector<Sample> s = Measure({&player}, settings.idleSeconds);
        const double wakeups = double(ContextSwitches(player.pid()) - switches) / settings.idleSeconds;
        const double cpuPercent = double(ThreadsCpuNs(player.pid()) - cpuNs) / (settings.idleSeconds * 1e7);
        std::string byThread;
        for (const auto& [thread, after] : SwitchesByThread(player.pid())) {
            uint64_t before = 0;
            for (const auto& [name, n] : threadsBefore) {
                if (name == thread) before = n;
            }
            if (after == before) continue;
            char text[120];
            std::snprintf(text, sizeof text, "%s%s %.2f", byThread.empty() ? "" : ", ", thread.c_str(),
                          double(after - before) / settings.idleSeconds);
            byThread += text;
        }
        const uint32_t nowMs = orv::MillisecondsFromMidnight();
        std::this_thread::sleep_for(std::chrono::milliseconds(later > nowMs ? later - nowMs + 3000 : 3000));
        Stop(player, ChildProcess::Signal::Interrupt);
        if (!s[0].ok) return 1;
        const std::string log = orv::test::ReadFileText(dir / "idle/data/logs/Orvantis.log");
        const std::string opened = "Audio device opened again in ";
        const size_t at = log.find(opened);
        const std::string openMs =
            at == std::string::npos
                ? "?"
                : log.substr(at + opened.size(), log.find(' ', at + opened.size()) - at - opened.size());
        std::printf(
            "\nIdle (nothing to play, %d s after the start, over %d s): %.3f %% CPU, %.2f wake-ups/s, RSS %.1f MB "
            "(goals <= 0.02 %%, <= 1/s)\n",
            kIdleSettleSeconds, settings.idleSeconds, cpuPercent, wakeups, s[0].rssMb);
        std::printf("Wake-ups/s by thread (name and id): %s\n", byThread.empty() ? "none" : byThread.c_str());
        std::printf("The next start opened the sleeping device again in %s ms (starts are armed 300 ms ahead)\n",
                    openMs.c_str());
    }
    return 0;
}
