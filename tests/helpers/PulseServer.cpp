#include "helpers/PulseServer.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "helpers/JsonKeys.h"
#include "helpers/Programs.h"

namespace orv::test {

namespace {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The arguments for setpriv to run `program` so that it is killed when the thread that started
// it ends: a test that crashes leaves no server behind. Call from the test's main thread.
std::vector<std::string> Orphanless(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--pdeathsig", "KILL", "--", FindProgram(program)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

constexpr const char* kSinkArgs[] = {"module-null-sink", "sink_name=shop", "sink_properties=device.class=sound"};

}  // namespace

PulseServer::PulseServer() : runtime_(dir_ / "runtime") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "home");
    // auth-anonymous: only this user can reach the socket in the private runtime folder anyway,
    // and clients need no cookie. A sink that unloads leaves its streams on auto_null.
    WriteFile(dir_ / "server.pa", std::string("load-module module-native-protocol-unix auth-anonymous=1\n") +
                                      "load-module " + kSinkArgs[0] + " " + kSinkArgs[1] + " " + kSinkArgs[2] +
                                      "\nload-module module-always-sink\n");
    // Clients (pactl, parec, SDL and the monitor in the test process) never start a server of
    // their own and keep their cookie here rather than in the user's home.
    WriteFile(dir_ / "client.conf", "autospawn = no\ncookie-file = " + (dir_ / "cookie") + "\n");
}

PulseServer::~PulseServer() {
    StopRecording();
    Kill();
}

bool PulseServer::Available() {
    for (const char* program : {"pulseaudio", "pactl", "parec", "setpriv"}) {
        if (FindProgram(program).empty()) return false;
    }
    return true;
}

std::vector<std::string> PulseServer::ClientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "PULSE_SERVER=unix:" + runtime_ + "/pulse/native",
            "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf")};
}

std::vector<std::string> PulseServer::Environment() const {
    auto env = ClientEnvironment();
    // Whatever the caller's session names: the player's own stream on this server.
    env.push_back("SDL_AUDIODRIVER=");
    return env;
}

bool PulseServer::Start() {
    if (server_ && server_->running()) return false;
    server_ = std::make_unique<platform::ChildProcess>();
    platform::ChildProcess::Options options;
    const char* path = std::getenv("PATH");
    // Nothing of the caller's session (D-Bus, display, PULSE_*) reaches the server.
    options.onlyExtraEnv = true;
    options.extraEnv = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + (dir_ / "home"),
                        "XDG_RUNTIME_DIR=" + runtime_};
    // Its output goes to files, not to the test's: a test runner waits for its pipes to close.
    options.stderrPath = dir_ / ("server-" + std::to_string(++starts_) + ".log");
    options.stdoutPath = options.stderrPath + ".out";
    // As root it warns and runs all the same; no real-time scheduling, no pid file to clash with.
    const std::vector<std::string> args = {"-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                                           "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                                           "--log-target=stderr", "-F", dir_ / "server.pa"};
    if (!server_->Start(FindProgram("setpriv"), Orphanless("pulseaudio", args), options)) return false;
    for (int i = 0; i < 100; ++i) {
        if (Pactl({"info"})) return true;
        if (server_->WaitFor(100)) return false;  // it ended: see Log()
    }
    return false;
}

void PulseServer::Kill() {
    if (!server_ || !server_->running()) return;
    server_->Send(platform::ChildProcess::Signal::Kill);
    server_->WaitFor(10000);
}

bool PulseServer::Restart() {
    Kill();
    return Start();
}

double PulseServer::SinkLatencyMs() const {
    const auto sinks = Pactl({"list", "sinks"});
    if (!sinks) return 0;
    const size_t at = sinks->find("configured ");
    return at == std::string::npos ? 0 : std::atof(sinks->c_str() + at + 11) / 1000.0;
}

std::optional<std::string> PulseServer::Pactl(const std::vector<std::string>& args) const {
    const auto result = RunProgram(FindProgram("pactl"), args, ClientEnvironment(), 10000);
    if (result.exitCode != 0) return std::nullopt;
    return result.out;
}

bool PulseServer::UnloadSink() {
    // The module that made the shop sink, not the one module-always-sink loads for auto_null.
    const auto modules = Pactl({"list", "short", "modules"});
    if (!modules) return false;
    std::istringstream lines(*modules);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(kSinkArgs[1]) != std::string::npos) {
            return Pactl({"unload-module", line.substr(0, line.find('\t'))}).has_value();
        }
    }
    return false;
}

bool PulseServer::LoadSink() { return Pactl({"load-module", kSinkArgs[0], kSinkArgs[1], kSinkArgs[2]}).has_value(); }

bool PulseServer::Mute(bool muted) { return Pactl({"set-sink-mute", "shop", muted ? "1" : "0"}).has_value(); }

bool PulseServer::SetVolume(int percent) {
    return Pactl({"set-sink-volume", "shop", std::to_string(percent) + "%"}).has_value();
}

std::optional<uint32_t> PulseServer::StreamOf(int pid) const {
    const auto out = Pactl({"--format=json", "list", "sink-inputs"});
    if (!out) return std::nullopt;
    const Json inputs = Json::parse(*out, nullptr, false);
    if (!inputs.is_array()) return std::nullopt;
    for (const auto& input : inputs) {
        const auto props = input.value("properties", Json::object());
        if (props.value("application.process.id", "") == std::to_string(pid)) return input.value("index", 0u);
    }
    return std::nullopt;
}

bool PulseServer::StartRecording() {
    StopRecording();
    recorder_ = std::make_unique<platform::ChildProcess>();
    platform::ChildProcess::Options options;
    options.extraEnv = ClientEnvironment();
    options.stdoutPath = RecordingPath();
    options.stderrPath = dir_ / "recorder.log";
    // Small fragments, so that the file follows the sink closely.
    return bool(recorder_->Start(FindProgram("setpriv"),
                                 Orphanless("parec", {"-d", "shop.monitor", "--raw", "--format=float32le",
                                                      "--channels=2", "--rate=48000", "--latency-msec=20"}),
                                 options));
}

std::vector<float> PulseServer::Recorded() const {
    const std::string raw = ReadFileText(RecordingPath());
    std::vector<float> samples(raw.size() / (2 * sizeof(float)) * 2);
    if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

std::string PulseServer::RecordingPath() const { return dir_ / "recording.raw"; }

void PulseServer::StopRecording() {
    if (!recorder_ || !recorder_->running()) return;
    recorder_->Send(platform::ChildProcess::Signal::Interrupt);
    if (!recorder_->WaitFor(5000)) {
        recorder_->Send(platform::ChildProcess::Signal::Kill);
        recorder_->WaitFor(5000);
    }
}

std::string PulseServer::Log() const { return ReadFileText(dir_ / ("server-" + std::to_string(starts_) + ".log")); }

RecordingTimeline::RecordingTimeline(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}

RecordingTimeline::~RecordingTimeline() { Stop(); }

void RecordingTimeline::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void RecordingTimeline::Run() {
    uint64_t frames = 0;
    while (!stop_) {
        std::error_code ec;
        const uint64_t size = std::filesystem::file_size(path_, ec);
        const double nowUs =
            double(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
        if (!ec && size / 8 != frames) {
            frames = size / 8;
            // Every frame written had arrived by now: frame 0 came at this or earlier.
            const double zero = nowUs - double(frames) * 1e6 / 48000;
            if (!frameZeroUs_ || zero < *frameZeroUs_) frameZeroUs_ = zero;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<double> RecordingTimeline::FrameAtMs(double frame) const {
    if (!frameZeroUs_) return std::nullopt;
    return (*frameZeroUs_ + frame * 1e6 / 48000) / 1000;
}

std::optional<size_t> OnsetFrame(const std::vector<float>& stereo, size_t from, size_t to, float level) {
    for (size_t f = from; f < to && 2 * f < stereo.size(); ++f) {
        if (std::fabs(stereo[2 * f]) > level) return f;
    }
    return std::nullopt;
}

std::vector<SoundSpan> SoundSpans(const std::vector<float>& stereo, double thresholdDbfs) {
    constexpr size_t kWindow = 960 * 2;  // 20 ms of stereo samples
    const double threshold = std::pow(10.0, thresholdDbfs / 20.0);
    std::vector<SoundSpan> spans;
    bool open = false;
    for (size_t start = 0; start + kWindow <= stereo.size(); start += kWindow) {
        double sum = 0;
        for (size_t i = start; i < start + kWindow; ++i) sum += double(stereo[i]) * stereo[i];
        const bool sound = std::sqrt(sum / kWindow) > threshold;
        const double from = double(start / 2) / 48000.0;
        const double to = double((start + kWindow) / 2) / 48000.0;
        if (sound && open) {
            spans.back().to = to;
        } else if (sound) {
            spans.push_back({from, to});
        }
        open = sound;
    }
    return spans;
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::string>& variables) {
    for (const auto& variable : variables) {
        const size_t eq = variable.find('=');
        const std::string name = variable.substr(0, eq);
        const char* old = std::getenv(name.c_str());
        previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), variable.substr(eq + 1).c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

}  // namespace orv::test
