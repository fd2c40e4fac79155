/*
 * Writes test audio whose samples spell out level and position, reads captured frames back, and
 * drives a Scheduler on a manual clock in a temporary data folder. The harness constructor
 * installs the clock and fills the configuration before giving a ManualAudioDevice to the
 * scheduler. Start queues pulls of 960 frames at the current tick and every 20 ms into captured_,
 * then spawns Run, and RunUntil moves time on. HeardAt maps a local time to a capture frame
 * counted from the first pull tick. The destructor stops Run if it is still running, then releases
 * the scheduler, the logger and the clock, in that order.
 */
#include "helpers/SchedulerHarness.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "audio/AudioCueWriter.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/AudioFixtures.h"
#include "platform/FileSystem.h"

namespace orv::test {

namespace {
constexpr uint32_t kRate = 48000;
// This must stay equal to the 20 ms period given to clock.Every in Start, or frames no longer line
// up with ticks in HeardAt.
constexpr uint32_t kPullFrames = 960;  // 20 ms: starts on the 100 ms pass grid land on a pull
}  // namespace

// Milliseconds to 44.1 kHz cue samples, rounded: 1000 ms gives 44100, 10 ms gives 441.
int32_t CueSamples(uint32_t ms) { return int32_t(std::lround(double(ms) * 44.1)); }

bool WriteMarkedWav(const std::string& path, const MarkedAudio& audio) {
    const size_t frames = size_t(audio.seconds * kRate);
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        samples[2 * i] = audio.level;
        // The right channel holds level times seconds divided by 1000, so it stays below the level
        // itself for files under 1000 s. At level 0.5 and frame 96000 (2 s) it is 0.001, and Hear
        // turns that back into 0.001 / 0.5 * 1e6 = 2000 ms.
        samples[2 * i + 1] = float(double(audio.level) * (double(i) / kRate) / 1000.0);
    }
    // A failed WAV write returns false before any cue is added; without a cue the plain WAV is the
    // result.
    if (!WriteFloatWav(path, kRate, 2, samples)) return false;
    if (audio.cue.empty()) return true;
    // The cue goes in an ID3 PRIV frame placed in front of the WAV bytes, so the finished WAV is
    // read back whole and written again atomically with the tag first.
    std::ifstream in(path, std::ios::binary);
    std::stringstream wav;
    wav << in.rdbuf();
    const std::string tag = Id3Tag(3, Id3PrivFrame("OrvantisCues", CueBlob(audio.cue), 3));
    return platform::WriteFileAtomic(path, tag + wav.str());
}

Heard Hear(const std::vector<float>& stereo, size_t frame) {
    Heard h;
    // A frame past the end of the capture gives an all-zero Heard.
    if (2 * frame + 1 >= stereo.size()) return h;
    h.level = stereo[2 * frame];
    // Near-silent frames report position 0 rather than dividing by a level of almost nothing.
    h.positionMs = h.level > 1e-6f ? double(stereo[2 * frame + 1]) / h.level * 1e6 : 0;
    return h;
}

SchedulerHarness::SchedulerHarness(const platform::DateTime& start, const std::function<void(AppConfig&)>& adjust)
    : clock(start, 0, 1000, ManualClock::Mode::Driven) {
    // The clock is installed before anything reads the time and stays installed until the
    // destructor removes it.
    platform::InstallClock(&clock);
    config.exe_dir = dir.path();
    config.data_dir = dir / "data";
    config.cache_dir = dir / "data/cache";
    config.media_dir = dir / "data";
    config.log_dir = dir / "data/logs";
    config.station_id = "123456789";
    config.player_password = "7654321";
    config.player_session_id = "session";  // startup reuses it: no authentication
    config.heartbeat_url = config.log_upload_url = "";  // the journal only grows
    // The empty entry creates the data folder itself; all of these exist before the logger opens
    // its log there.
    for (const char* sub : {"", "/cache", "/logs", "/music", "/ad", "/content"}) {
        platform::MakeDirectory(config.data_dir + sub);
    }
    Logger::Init(config.log_dir);
    // Levels tell the test files apart: a test that wants them levelled says so.
    config.loudness.enabled = false;
    // adjust sees the finished folders and paths and can still change them, since the scheduler is
    // built only afterwards.
    if (adjust) adjust(config);
    auto device = std::make_unique<ManualAudioDevice>();
    // The raw pointer is taken before the move, because the unique_ptr is empty once it has been
    // handed to the Scheduler.
    device_ = device.get();
    scheduler_ = std::make_unique<Scheduler>(config, &status, std::move(device));
}

SchedulerHarness::~SchedulerHarness() {
    // Run is stopped and joined first, so no thread is still inside the scheduler while it is
    // destroyed; the logger and the clock are released last.
    if (runner_.joinable()) StopAndJoin();
    scheduler_.reset();
    Logger::Reset();
    platform::InstallClock(nullptr);
}

void SchedulerHarness::WritePlaylist(const platform::DateTime& day, const std::string& elems) {
    // The file name comes from DateFileName(day), and the given ELEM strings are wrapped in one
    // PLAYLIST root.
    WriteFile(CombinePath(config.cache_dir, DateFileName(day)),
              "<?xml version=\"1.0\"?>\n<PLAYLIST>" + elems + "</PLAYLIST>");
}

std::string SchedulerHarness::Elem(const std::string& id, const std::string& source, const std::string& start,
                                   uint32_t durationMs) {
    // `start` is "HH:MM:SS" or "HH:MM:SS.mmm".
    unsigned h = 0, m = 0, s = 0, ms = 0;
    // Fields that are missing keep 0, and the digits after the dot are read as a plain integer, so
    // write three of them: "07:00:05.250" gives (7*3600+5)*1000+250 = 25205250.
    std::sscanf(start.c_str(), "%u:%u:%u.%u", &h, &m, &s, &ms);
    const uint32_t startMs = ((h * 60 + m) * 60 + s) * 1000 + ms;
    return "<ELEM><ID>" + id + "</ID><StartTime>" + std::to_string(startMs) + "</StartTime><Runtime>" +
           std::to_string(durationMs) + "</Runtime><File>" + source + "</File></ELEM>";
}

void SchedulerHarness::Start() {
    // A pull at tick T renders the period that sounds from T on; Run's first steps come first.
    firstPullTick_ = clock.TickMs();
    auto pull = [this] {
        const std::vector<float> chunk = device_->Pull(kPullFrames);
        captured_.insert(captured_.end(), chunk.begin(), chunk.end());
    };
    clock.At(firstPullTick_, pull);
    clock.Every(20, pull);
    // Run gets the harness's stop event, which StopAndJoin signals; Run itself executes on a
    // thread made by the clock.
    runner_ = clock.Spawn([this] { scheduler_->Run(stop); });
}

void SchedulerHarness::RunUntil(const platform::DateTime& local) { clock.RunUntil(local); }

void SchedulerHarness::StopAndJoin() {
    // Only valid after Start, because join needs a running thread; the destructor checks joinable
    // before calling this.
    stop.Signal();
    runner_.join();
}

Heard SchedulerHarness::HeardAt(const platform::DateTime& local) const {
    // The local time is turned into a tick by taking its distance from the clock's current local
    // time. With the first pull at tick 5000, a time 1.5 s after it maps to frame 1500 * 48 =
    // 72000, which assumes the pulls ran back to back since then.
    const int64_t tickAt = platform::ToEpochMs(local) - platform::ToEpochMs(clock.LocalNow()) + int64_t(clock.TickMs());
    // Times before the first pull were never captured and give an empty Heard.
    if (tickAt < int64_t(firstPullTick_)) return {};
    const size_t frame = size_t(tickAt - int64_t(firstPullTick_)) * kRate / 1000;
    return Hear(captured_, frame);
}

std::string SchedulerHarness::JournalText() const {
    return ReadFileText(config.log_dir + "/playback_events_pending.ndjson");
}

std::vector<std::string> SchedulerHarness::EventNames() const {
    std::vector<std::string> out;
    std::istringstream lines(JournalText());
    for (std::string line; std::getline(lines, line);) {
        // Each journal line is a JSON object; a malformed line, or a missing event or
        // completionReason, throws out of here.
        const auto j = nlohmann::json::parse(line);
        out.push_back(j.at("event").get<std::string>() + "/" + j.at("completionReason").get<std::string>());
    }
    return out;
}

std::string SchedulerHarness::Log() const { return ReadFileText(config.log_dir + "/Orvantis.log"); }

}  // namespace orv::test
