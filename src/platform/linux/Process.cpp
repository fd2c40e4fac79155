/*
 * Process and environment helpers over /proc and POSIX. They find this program's path, read
 * variables, search PATH for programs, kill other running copies of an executable, and re-run a
 * program as administrator through pkexec.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace orv::platform {

std::optional<std::string> ExecutablePath() {
    char buf[4096];
    // readlink adds no terminating NUL, so the returned length n builds the string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> GetEnv(const char* name) {
    const char* v = ::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> FindInPath(const std::string& name) {
    const std::string path = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // The <= lets an empty final entry be visited: "/bin:" gives "/bin" and then "", and the empty
    // one is skipped.
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only absolute entries: a relative PATH entry would let the working folder choose the program.
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = dir + "/" + name;
            // The first executable match in PATH order wins.
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// The processes (but this one) whose executable is `exePath`. A replaced or deleted file is
// named with " (deleted)" by the kernel; those count too, since they may still hold the old code.
std::vector<pid_t> ProcessesRunning(const std::string& exePath) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        // Only all-digit names are processes; entries such as "self" fail the end check.
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string exe(target, static_cast<size_t>(n));
        if (exe == exePath || exe == exePath + " (deleted)") found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

}  // namespace

size_t EndProcessesRunning(const std::string& path, uint64_t waitMs) {
    // Resolved so that it matches the canonical text the kernel writes in /proc/PID/exe; if it
    // does not resolve, the path is used as given.
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string exePath = resolved ? resolved : path;
    std::free(resolved);
    // SIGKILL gives the processes no chance to clean up.
    for (const pid_t pid : ProcessesRunning(exePath)) ::kill(pid, SIGKILL);
    // A killed process leaves /proc/PID/exe unreadable at once, even before it is reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Rescans every 50 ms until none remain or the deadline passes, and returns how many were
        // still found, so 0 means all are gone. A waitMs of 0 scans once.
        const size_t left = ProcessesRunning(exePath).size();
        if (left == 0 || std::chrono::steady_clock::now() >= deadline) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool IsAdministrator() { return ::geteuid() == 0; }

uint32_t EffectiveUserId() { return ::geteuid(); }

void UseSharedUmask() { ::umask(0002); }

void ExitProcessNow(int code) { ::_exit(code); }

bool ExecElevated(const std::string& exe, const std::vector<std::string>& args) {
    // Returns only on failure: a successful execv replaces this process with pkexec.
    const auto pkexec = FindInPath("pkexec");
    if (!pkexec) return false;
    std::vector<char*> argv;
    // argv[0] for pkexec, followed by the program to run and its arguments.
    argv.push_back(const_cast<char*>("pkexec"));
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(pkexec->c_str(), argv.data());
    return false;
}

}  // namespace orv::platform
