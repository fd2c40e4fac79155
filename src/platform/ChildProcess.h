#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// A child process started from an executable path with an argument vector (no shell).
// The destructor kills and reaps a child that is still running.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> extraEnv;  // "NAME=value", added to (or replacing in) this environment
        std::string stdoutPath;             // empty: inherit (unless piped)
        std::string stderrPath;             // empty: inherit
        bool pipeStdout = false;            // read it with ReadStdoutLine
    };
    enum class Signal { Interrupt, Terminate, Hangup, Kill };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& exe, const std::vector<std::string>& args, const Options& options);
    bool Send(Signal signal);
    // The next line the child wrote to its piped standard output, without the line end;
    // nullopt when none came within `ms` or the output ended.
    std::optional<std::string> ReadStdoutLine(uint64_t ms);
    // The exit code once the child ended within `ms` (128 + the signal number when a signal
    // ended it); nullopt when it still runs.
    std::optional<int> WaitFor(uint64_t ms);
    bool running() const { return pid_ > 0 && !exitCode_; }

    // What a running child has used so far: CPU time (user and system) and its peak resident
    // memory; nullopt when it cannot be read.
    struct Usage {
        uint64_t cpuMs = 0;
        uint64_t peakRssBytes = 0;
    };
    std::optional<Usage> ResourceUsage() const;

private:
    int pid_ = -1;
    int pidFd_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;  // piped output read past the last line returned
    std::optional<int> exitCode_;
};

}  // namespace orv::platform
