#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/AppConfig.h"
#include "update/UpdateTrust.h"

// Installing a staged program: the updater's work. It stops the player's services, ends what
// still runs the installed program, replaces it atomically (the previous one kept beside it),
// starts the services again and watches them for a while; a new program that does not come up,
// or whose agent keeps failing, is replaced by the previous one again.
namespace orv {

// How long a new program is watched before it counts as good.
inline constexpr uint64_t kUpdateProbationMs = 180000;
// Agent ends within the probation that make the new program count as failing.
inline constexpr int kProbationAgentFailures = 3;
inline constexpr int kReplaceAttempts = 120;
inline constexpr uint64_t kReplaceRetryMs = 500;

// A temporary file beside `path`, flushed, renamed over it: a reader (or a start) sees the old or
// the new program, never a mix.
bool WriteProgramFile(const std::string& path, const std::string& bytes);
// The same with the program at `from`, copied a piece at a time.
bool CopyProgramFile(const std::string& from, const std::string& to);

// What the updater needs of the machine; tests substitute each.
struct UpdateMachine {
    // Both player services: stop them (waiting), start them (true when both run), and whether
    // either is failing (failed, or being started again after a failure). A service someone
    // stopped on purpose is not failing.
    std::function<void()> stopServices;
    std::function<bool()> startServices;
    std::function<bool()> servicesFailing;
    UpdateTrust trust;
    // Ends every process running the program at the path; the number still running after.
    std::function<size_t(const std::string& exe)> endProcesses;
    // Replaces the program file whole, or leaves it as it was (false).
    std::function<bool(const std::string& path, const std::string& bytes)> writeProgram = WriteProgramFile;
    // The same from a file: keeping the installed program, putting the previous one back.
    std::function<bool(const std::string& from, const std::string& to)> copyProgram = CopyProgramFile;
    uint64_t probationMs = kUpdateProbationMs;
};

// "<target>.previous": the program the last update replaced.
std::string PreviousProgramPath(const std::string& target);

// The log folder of an updater working on `source`: "logs" beside the source's folder, else
// beside the target's.
std::string UpdaterLogDirectory(const std::string& source, const std::string& target);

// 0 installed and running, 1 not installed (old program still runs), 2 installed but the
// services did not come up, 3 rolled back to the previous program. With `staged` the source is a
// payload in the updates folder that must pass the trust checks again (its request's signed
// manifest, UpdateManifest.h) and is deleted once installed; without, it is a program root chose
// to run (--apply-update). Once the services were stopped, every outcome starts them again and
// writes a status. A payload rolled back for what root sees itself (the services do not start or
// keep failing) is never installed again by its hash; one rolled back only because the agent, which
// a signed-in user can end, kept ending may come back under a newer signed version.
int ApplyUpdateFromSource(const std::string& source, const std::string& target, bool staged, UpdateMachine& machine);

// "--finish-update": a probation an updater left in `updatesDir` (killed, a reboot) is finished:
// the services started, the installed program watched and rolled back if it fails; a new program
// that was never put in place only gets the services back. The codes of ApplyUpdateFromSource.
int FinishLeftUpdate(const std::string& updatesDir, const std::string& target, UpdateMachine& machine);

// The agent ended by itself while a new program is on probation: counted against it.
void RecordAgentFailureDuringProbation(const AppConfig& config);

}  // namespace orv
