#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/WakeEvent.h"

namespace orv::platform {

// A child process started from an executable path with an argument vector (no shell).
// The destructor kills and reaps a child that is still running.
class ChildProcess {
public:
    // Who a child started by root runs as: supplementary groups, group, then user are set
    // in the child before it runs the program.
    struct Identity {
        uint32_t uid = 0;
        uint32_t gid = 0;
        std::vector<uint32_t> groups;
    };
    struct Options {
        std::vector<std::string> extraEnv;  // "NAME=value", added to (or replacing in) this environment
        bool onlyExtraEnv = false;          // the child's environment is extraEnv alone
        std::string stdoutPath;             // empty: inherit (unless piped)
        std::string stderrPath;             // empty: inherit
        bool pipeStdout = false;            // read it with ReadStdoutLine
        std::optional<Identity> runAs;      // empty: this process's identity
        bool newSession = false;            // the child leads a session of its own
        std::string workingDir;             // empty: this process's
    };
    enum class Signal { Interrupt, Terminate, Hangup, Kill };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Fails with the error of the step that failed, in this process or in the child before it
    // ran the program (EBUSY while a child is running here).
    Result<void> Start(const std::string& exe, const std::vector<std::string>& args, const Options& options);
    bool Send(Signal signal);
    // The next line the child wrote to its piped standard output, without the line end;
    // nullopt when none came within `ms` or the output ended.
    std::optional<std::string> ReadStdoutLine(uint64_t ms);
    // The exit code once the child ended within `ms` (128 + the signal number when a signal
    // ended it); nullopt when it still runs.
    std::optional<int> WaitFor(uint64_t ms);
    // The same, but also returns (nullopt, the child still running) as soon as `wake` is set.
    std::optional<int> WaitFor(uint64_t ms, const WakeEvent& wake);
    bool running() const { return pid_ > 0 && !exitCode_; }
    // The process id while it runs (or until reaped); -1 before Start.
    int pid() const { return pid_; }
    // Forgets a running child without ending it: it outlives this object (and this process).
    void Release();

    // What a running child has used so far: CPU time (user and system) and its peak resident
    // memory; nullopt when it cannot be read.
    struct Usage {
        uint64_t cpuMs = 0;
        uint64_t peakRssBytes = 0;
    };
    std::optional<Usage> ResourceUsage() const;

private:
    Result<void> SpawnForked(const std::string& exe, std::vector<char*>& argv, std::vector<char*>& envp,
                             const Options& options);

    int pid_ = -1;
    int pidFd_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;  // piped output read past the last line returned
    std::optional<int> exitCode_;
};

}  // namespace orv::platform
