/*
 * Measures the loudness of the audio files in the media folders on a background thread and keeps
 * each result in a sidecar file named by the SHA-256 of the file's content. Start loads the
 * existing sidecars and then starts Run, which serves paths queued by Prefer first and makes a
 * full Pass when Rescan asks for one or when rescanMs passes quietly. Process maps a path to its
 * content hash through an index keyed by path (size, file id and write time). It reuses any
 * measurement already known for that hash and analyses only new content. Store updates memory and
 * rewrites the sidecar. mutex_ guards the maps and flags, changed_ wakes Run and WaitIdle, and
 * cancel_ aborts a running analysis when Stop is called.
 */
#include "playout/LoudnessWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/Logger.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "platform/ThreadPriority.h"

namespace orv {

namespace {

// Below this load per core the machine counts as idle, and the true peak is worth its cost.
constexpr double kIdleLoadPerCore = 0.25;
// Paths a sidecar keeps for a content seen at several names.
constexpr size_t kMaxSeen = 16;

// Produces log text only. For an unmeasurable file the other fields are ignored, and a peak at or
// below kNoPeakDbfs is reported as silence.
std::string Describe(const LoudnessMeasurement& m) {
    char text[128];
    if (m.unmeasurable) return "unmeasurable (samples not finite or over +6 dBFS)";
    char loudness[32] = "no loudness";
    if (m.integratedLufs) std::snprintf(loudness, sizeof loudness, "%.2f LUFS", *m.integratedLufs);
    if (m.samplePeakDbfs > kNoPeakDbfs) {
        std::snprintf(text, sizeof text, "%s, peak %.2f dBFS", loudness, m.samplePeakDbfs);
    } else {
        std::snprintf(text, sizeof text, "%s, no peak (silence)", loudness);
    }
    std::string out = text;
    if (m.truePeakDbfs) {
        std::snprintf(text, sizeof text, ", true peak %.2f dBTP", *m.truePeakDbfs);
        out += text;
    }
    return out;
}

// Only 64 lowercase hex digits (a SHA-256 in hex) match, so a name with uppercase letters is not
// loaded.
bool IsHexHash(std::string_view name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

LoudnessWorker::Options LoudnessOptionsFor(const AppConfig& config) {
    LoudnessWorker::Options options;
    for (const char* category : kMediaCategories) options.folders.push_back(config.CategoryDir(category));
    options.sidecarDir = LoudnessSidecarDir(config);
    return options;
}

LoudnessWorker::LoudnessWorker(Options options) : options_(std::move(options)) {}

LoudnessWorker::~LoudnessWorker() { Stop(); }

void LoudnessWorker::Start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Start does nothing once Stop has been called or while the thread runs.
        if (stopping_ || thread_.joinable()) return;
        // If the thread fails to start, working_ is lowered again below so that WaitIdle is not
        // held by it.
        working_ = true;  // the first pass is due
    }
    // Here rather than on the thread, so that the first start after a restart finds what was
    // measured before: small files, one read each.
    LoadSidecars();
    // A failed thread start leaves the worker without a thread, but Lookup still answers from the
    // sidecars loaded above.
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        working_ = false;
        Logger::Error(std::string("Could not start the loudness measurement thread: ") + e.what());
    }
}

void LoudnessWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopping_ is set under the lock so the wait predicates in Run and WaitIdle see it.
        // cancel_ ends an analysis in progress. Stop can be called more than once, and the
        // destructor relies on this.
        stopping_ = true;
    }
    cancel_.store(true);
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LoudnessWorker::Prefer(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A path already queued is not added again. Queued paths are served in order.
        if (std::find(preferred_.begin(), preferred_.end(), path) != preferred_.end()) return;
        preferred_.push_back(path);
    }
    changed_.notify_all();
}

void LoudnessWorker::Rescan() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rescan_ = true;
    }
    changed_.notify_all();
}

void LoudnessWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
        // Returns when stopping, when there is no thread, or when Run has nothing in hand or
        // queued. Run notifies each time it lowers working_.
        return stopping_ || !thread_.joinable() || (!working_ && !rescan_ && preferred_.empty());
    });
}

std::optional<LoudnessMeasurement> LoudnessWorker::Lookup(const std::string& path) const {
    // The stat is done outside the lock. Only size and file id are compared here, not write time,
    // so a file rewritten in place to the same size keeps its old answer until Process sees it.
    const auto info = platform::Stat(path);
    if (!info || !info->isRegular) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = index_.find(path);
    if (known == index_.end() || known->second.size != info->size || known->second.fileId != info->fileId) {
        return std::nullopt;
    }
    if (unmeasurable_.count(known->second.sha256)) {
        // Known, so that it is not "not measured yet" nor asked for again at every start.
        LoudnessMeasurement refused;
        refused.unmeasurable = true;
        return refused;
    }
    const auto sidecar = sidecars_.find(known->second.sha256);
    if (sidecar == sidecars_.end()) return std::nullopt;
    return sidecar->second.measurement;
}

bool LoudnessWorker::StopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

bool LoudnessWorker::Interrupted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_ || !preferred_.empty();
}

std::optional<std::string> LoudnessWorker::TakePreferred() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (preferred_.empty()) return std::nullopt;
    std::string path = std::move(preferred_.front());
    preferred_.pop_front();
    return path;
}

bool LoudnessWorker::WantTruePeakNow() const {
    // Under WhenIdle, an unknown load means no. A load of 1.0 on 8 cores gives 0.125, which is
    // below 0.25, so the true peak is measured.
    if (options_.truePeak != TruePeak::WhenIdle) return options_.truePeak == TruePeak::Always;
    const auto load = platform::LoadPerCore();
    return load && *load < kIdleLoadPerCore;
}

void LoudnessWorker::Run() {
    // Playback, downloads and the window come first; a measurement can always wait.
    if (!platform::LowerThisThreadToIdle()) Logger::Info("Loudness measurement runs at normal priority");
    for (;;) {
        // Preferred files first, one at a time, then a pass when one is due.
        while (auto path = TakePreferred()) {
            if (StopRequested()) return;
            (void)Process(*path);
        }
        bool pass = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            // rescan_ is taken and cleared under the lock, so a Rescan that arrives during the
            // pass sets it again and brings one more pass.
            pass = rescan_;
            rescan_ = false;
        }
        // A pass that returned false is marked due again.
        if (pass && !Pass()) {
            std::lock_guard<std::mutex> lock(mutex_);
            rescan_ = true;  // cut short by a preferred file: the pass goes on afterwards
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_) return;
        // Before sleeping, working_ is lowered and waiters are woken so that WaitIdle can return.
        // A wait that times out with nothing queued sets rescan_, so passes repeat every rescanMs.
        if (!rescan_ && preferred_.empty()) {
            working_ = false;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(options_.rescanMs),
                              [this] { return stopping_ || rescan_ || !preferred_.empty(); });
            if (!preferred_.empty() || stopping_) {
                // A file to measure or the end; a quiet timeout makes a pass.
            } else {
                rescan_ = true;
            }
            // The worker counts as busy again from here until the next sleep.
            working_ = !stopping_;
        }
    }
}

void LoudnessWorker::LoadSidecars() {
    const auto entries = platform::ListDirectoryNoFollow(options_.sidecarDir);
    if (!entries) return;
    for (const platform::DirEntry& entry : *entries) {
        const std::string& name = entry.name;
        const size_t suffix = std::string_view(kSidecarSuffix).size();
        // Only names of the form "<64 hex digits><suffix>" are read. Reading happens outside the
        // lock, which is taken once for each sidecar.
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSidecarSuffix) != 0) continue;
        const std::string hash = name.substr(0, name.size() - suffix);
        if (!IsHexHash(hash)) continue;
        auto sidecar = ReadSidecar(options_.sidecarDir, hash);
        if (!sidecar) continue;  // measured again, and replaced, when its file comes up
        std::lock_guard<std::mutex> lock(mutex_);
        for (const LoudnessSidecar::Seen& seen : sidecar->seen) {
            // If two sidecars list the same path, the one read later in directory order wins.
            index_[seen.path] = Known{seen.size, seen.fileId, seen.lastWriteUtcMs, hash};
        }
        sidecars_[hash] = std::move(*sidecar);
    }
}

bool LoudnessWorker::Pass() {
    std::vector<std::string> files;
    for (const std::string& folder : options_.folders) {
        ForEachPlayableAudioFile(folder, [&files](const std::string& path, const std::string&) { files.push_back(path); });
    }
    // The sort gives a fixed order of work. listed holds every path still present and is used to
    // prune the index.
    std::sort(files.begin(), files.end());
    std::set<std::string> live;
    const std::set<std::string> listed(files.begin(), files.end());
    bool complete = true;
    for (const std::string& path : files) {
        // Queued files are served before each file of the pass, so a Prefer waits at most for one
        // file.
        while (auto preferred = TakePreferred()) {
            if (StopRequested()) return false;
            if (auto hash = Process(*preferred)) live.insert(*hash);
        }
        if (StopRequested()) return false;
        if (auto hash = Process(path)) {
            live.insert(*hash);
        } else if (platform::Stat(path)) {
            complete = false;  // a file still there whose content could not be told keeps every sidecar
        }
    }
    if (complete) RemoveOrphans(live, listed);
    AddTruePeaks(live);
    return true;
}

std::optional<std::string> LoudnessWorker::Process(const std::string& path) {
    const auto info = platform::Stat(path);
    if (!info || !info->isRegular) return std::nullopt;
    Known known{info->size, info->fileId, info->lastWriteUtcMs, {}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = index_.find(path);
        // Fast path: an unchanged size, file id and write time, with a hash that has a result,
        // skips hashing the whole file.
        if (it != index_.end() && it->second.size == known.size && it->second.fileId == known.fileId &&
            it->second.lastWriteUtcMs == known.lastWriteUtcMs &&
            (sidecars_.count(it->second.sha256) || unmeasurable_.count(it->second.sha256))) {
            return it->second.sha256;
        }
    }
    const auto digest = platform::Sha256OfFile(path);
    if (!digest) return std::nullopt;
    known.sha256 = platform::Sha256Hex(*digest);
    std::optional<LoudnessMeasurement> already;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Content that already failed to be measured is only indexed, not analysed again.
        if (unmeasurable_.count(known.sha256)) {
            index_[path] = known;
            return known.sha256;
        }
        if (const auto it = sidecars_.find(known.sha256); it != sidecars_.end()) already = it->second.measurement;
    }
    if (already) {
        // The same content under another name or time: nothing to measure.
        Store(path, known, *already, false);
        return known.sha256;
    }
    // A sidecar on disk that is not in memory, for example one rejected when loading, is reused
    // without analysis.
    if (auto sidecar = ReadSidecar(options_.sidecarDir, known.sha256)) {
        Store(path, known, sidecar->measurement, false);
        return known.sha256;
    }
    const LoudnessAnalysis analysis = AnalyseLoudness(path, WantTruePeakNow(), &cancel_);
    switch (analysis.status) {
        case LoudnessAnalysis::Status::Ok:
            break;
        case LoudnessAnalysis::Status::Cancelled:
            // A cancelled analysis records nothing, so the file comes up again later.
            return std::nullopt;
        default: {
            const std::string cause = analysis.status == LoudnessAnalysis::Status::AnalyserFailed
                                          ? "the loudness analyser failed"
                                          : "decoder result " + std::to_string(analysis.code);
            Logger::Error("Could not measure the loudness of " + path + " (" + cause + "); it plays at the fallback gain");
            std::lock_guard<std::mutex> lock(mutex_);
            // A failure is kept in memory only. No sidecar is written for it.
            unmeasurable_.insert(known.sha256);
            index_[path] = known;
            return known.sha256;
        }
    }
    analysed_.fetch_add(1);
    Logger::Info("Loudness measured: " + path + ": " + Describe(analysis.measurement));
    Store(path, known, analysis.measurement, true);
    return known.sha256;
}

void LoudnessWorker::Store(const std::string& path, const Known& known, const LoudnessMeasurement& m, bool rewrite) {
    LoudnessSidecar sidecar;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        index_[path] = known;
        auto it = sidecars_.find(known.sha256);
        if (it == sidecars_.end()) {
            // A hash not yet in memory always forces a write, as does a changed measurement or a
            // new seen entry.
            it = sidecars_.emplace(known.sha256, LoudnessSidecar{known.sha256, m, {}}).first;
            rewrite = true;
        }
        LoudnessSidecar& s = it->second;
        if (s.measurement != m) rewrite = true;
        s.measurement = m;
        const LoudnessSidecar::Seen seen{path, known.size, known.fileId, known.lastWriteUtcMs};
        if (std::find(s.seen.begin(), s.seen.end(), seen) == s.seen.end()) {
            // Names this content no longer has go; the newest stays.
            std::erase_if(s.seen, [&](const LoudnessSidecar::Seen& old) {
                const auto at = index_.find(old.path);
                return old.path == path || at == index_.end() || at->second.sha256 != known.sha256;
            });
            s.seen.push_back(seen);
            // The cap keeps the 16 newest. A 17th entry removes the oldest one at the front.
            if (s.seen.size() > kMaxSeen) s.seen.erase(s.seen.begin());
            rewrite = true;
        }
        if (!rewrite) return;
        // A copy is taken under the lock so the file can be written without holding it.
        sidecar = s;
    }
    if (!WriteSidecar(options_.sidecarDir, sidecar)) {
        Logger::Error("Could not write the loudness sidecar " + SidecarPath(options_.sidecarDir, sidecar.sha256));
    }
}

void LoudnessWorker::RemoveOrphans(const std::set<std::string>& live, const std::set<std::string>& listed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Index entries are kept for every listed path, while sidecars and failures are kept only
        // for hashes reached in this pass.
        std::erase_if(index_, [&](const auto& entry) { return !listed.count(entry.first); });
        std::erase_if(sidecars_, [&](const auto& entry) { return !live.count(entry.first); });
        std::erase_if(unmeasurable_, [&](const std::string& hash) { return !live.count(hash); });
    }
    const auto entries = platform::ListDirectoryNoFollow(options_.sidecarDir);
    if (!entries) return;
    const size_t suffix = std::string_view(kSidecarSuffix).size();
    for (const platform::DirEntry& entry : *entries) {
        const std::string& name = entry.name;
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSidecarSuffix) != 0) continue;
        // Any sidecar-suffixed name whose stem is not a live hash is removed, including stems that
        // are not valid hashes. A directory of that name is removed only if it is empty.
        if (live.count(name.substr(0, name.size() - suffix))) continue;
        const std::string path = SidecarPath(options_.sidecarDir, name.substr(0, name.size() - suffix));
        const bool removed = entry.info.isDirectory ? platform::RemoveEmptyDirectory(path) : platform::RemoveFile(path);
        if (!removed) Logger::Error("Could not remove the loudness sidecar " + path + " of a file that is gone");
    }
}

void LoudnessWorker::AddTruePeaks(const std::set<std::string>& live) {
    for (const std::string& hash : live) {
        // The load is checked again before each file, and a queued Prefer or a Stop ends the loop.
        if (Interrupted() || !WantTruePeakNow()) return;
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = sidecars_.find(hash);
            if (it == sidecars_.end() || it->second.measurement.truePeakDbfs || it->second.measurement.unmeasurable ||
                it->second.seen.empty()) {
                continue;
            }
            // The newest seen path is the one that is measured.
            path = it->second.seen.back().path;
        }
        const auto known = [&]() -> std::optional<Known> {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto at = index_.find(path);
            if (at == index_.end() || at->second.sha256 != hash) return std::nullopt;
            return at->second;
        }();
        const auto info = platform::Stat(path);
        // The file is measured only if the index still maps that path to this hash and the file on
        // disk is unchanged since it was indexed.
        if (!known || !info || info->size != known->size || info->fileId != known->fileId ||
            info->lastWriteUtcMs != known->lastWriteUtcMs) {
            continue;
        }
        // This runs a full analysis with the true peak, and its result replaces the stored
        // measurement.
        const LoudnessAnalysis analysis = AnalyseLoudness(path, true, &cancel_);
        if (analysis.status != LoudnessAnalysis::Status::Ok) continue;
        Store(path, *known, analysis.measurement, true);
    }
}

}  // namespace orv
