/*
 * Starts one child process and watches it. Start uses posix_spawn when the child only needs stdout
 * or stderr redirected or piped, and fork/exec in SpawnForked when it must change identity,
 * session or folder. Both paths record pid_ and open a pidfd, which lets WaitFor poll for the exit
 * with a timeout and then reap without blocking. The exit code is cached. ReadStdoutLine splits
 * piped output into lines, with pending_ holding any partial line.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace orv::platform {

namespace {

// Every entry of environ whose name extra does not set, followed by all of extra, so PATH=/x in
// extra replaces PATH instead of adding a second one.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers point into strings, so that vector must outlive them and not change size. The
// closing nullptr ends the array, as execve expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int ToSignalNumber(ChildProcess::Signal s) {
    switch (s) {
        case ChildProcess::Signal::Interrupt: return SIGINT;
        case ChildProcess::Signal::Terminate: return SIGTERM;
        case ChildProcess::Signal::Hangup: return SIGHUP;
        case ChildProcess::Signal::Kill: return SIGKILL;
    }
    return SIGKILL;
}

}  // namespace

// A child that is still running is killed and reaped, waiting up to 10 s, so no zombie is left
// behind.
ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        WaitFor(10000);
    }
    if (pidFd_ >= 0) ::close(pidFd_);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

// Only async-signal-safe calls between fork and exec: the parent may have other threads.
Result<void> ChildProcess::SpawnForked(const std::string& exe, std::vector<char*>& argv, std::vector<char*>& envp,
                                       const Options& options) {
    // The report pipe is close-on-exec: a successful execve closes it, so the parent reads end of
    // file, while a failing child writes its errno first and exits with 127.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Failure{errno};
    // Copied before fork, so that the child does not allocate.
    std::vector<gid_t> groups;
    if (options.runAs) groups.assign(options.runAs->groups.begin(), options.runAs->groups.end());
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return Failure{error};
    }
    if (pid == 0) {
        ::close(report[0]);
        // The child inherits the calling thread's blocked signals; they are cleared for the new
        // program.
        sigset_t empty;
        sigemptyset(&empty);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        const auto fail = [&] {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        const auto redirect = [&](const std::string& path, int target) {
            if (path.empty()) return;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, target) < 0) fail();
        };
        redirect(options.stdoutPath, 1);
        redirect(options.stderrPath, 2);
        if (options.newSession && ::setsid() < 0) fail();
        if (options.runAs) {
            // Groups and gid are set before setuid, because setting them needs the root powers
            // that setuid gives up.
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(options.runAs->gid) != 0 ||
                ::setuid(options.runAs->uid) != 0) {
                fail();
            }
        }
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) fail();
        ::execve(exe.c_str(), argv.data(), envp.data());
        fail();
    }
    ::close(report[1]);
    int childError = 0;
    ssize_t n;
    // n is 0 after a successful exec, and the size of an int when the child reported an errno.
    while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    pid_ = pid;
    // When pidfd_open fails, pidFd_ is -1 and WaitFor falls back to a blocking waitpid.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (n > 0) {  // the child could not become what was asked and has ended
        // The failed child has already exited: this wait reaps it.
        WaitFor(10000);
        pid_ = -1;
        return Failure{childError};
    }
    return {};
}

Result<void> ChildProcess::Start(const std::string& exe, const std::vector<std::string>& args, const Options& options) {
    // Refused with EBUSY while pid_ is set, which stays so after the child has ended until
    // Release.
    if (pid_ > 0) return Failure{EBUSY};
    std::vector<std::string> argvStrings{exe};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // With onlyExtraEnv, the child gets exactly extraEnv and inherits nothing.
    std::vector<std::string> envStrings = options.onlyExtraEnv ? options.extraEnv : MergedEnvironment(options.extraEnv);
    auto argv = Pointers(argvStrings);
    auto envp = Pointers(envStrings);
    if (options.runAs || options.newSession || !options.workingDir.empty()) {
        if (options.pipeStdout) return Failure{EINVAL};  // not needed by any caller that changes identity
        return SpawnForked(exe, argv, envp, options);
    }
    int pipeFds[2] = {-1, -1};
    // Both ends are close-on-exec; the dup2 action gives the child a stdout copy that survives
    // exec.
    if (options.pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return Failure{errno};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdout) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else if (!options.stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end is closed at once, so the read end reaches end of file once the child
    // side closes stdout.
    if (options.pipeStdout) ::close(pipeFds[1]);
    if (rc != 0) {
        if (options.pipeStdout) ::close(pipeFds[0]);
        return Failure{rc};
    }
    stdoutFd_ = pipeFds[0];
    pid_ = pid;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return {};
}

std::optional<std::string> ChildProcess::ReadStdoutLine(uint64_t ms) {
    if (stdoutFd_ < 0) return std::nullopt;
    const auto nowMs = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    };
    const uint64_t deadline = nowMs() + ms;
    for (;;) {
        // A whole line already in pending_ is returned without reading more. The newline is
        // dropped; a carriage return is kept.
        const size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            return line;
        }
        const uint64_t now = nowMs();
        if (now >= deadline) return std::nullopt;
        pollfd fd{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 0x7fffffff)));
        // An interrupted or timed-out poll loops back, so the deadline check decides.
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        // A last line without a newline stays in pending_ and is not returned.
        if (n <= 0) return std::nullopt;  // the output ended
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Forgets the child without signalling or waiting, so Start accepts a new one.
void ChildProcess::Release() {
    pid_ = -1;
    exitCode_.reset();
}

bool ChildProcess::Send(Signal signal) { return running() && ::kill(pid_, ToSignalNumber(signal)) == 0; }

std::optional<int> ChildProcess::WaitFor(uint64_t ms) {
    // A cached exit code is returned as is; with no child, the empty cache gives nullopt.
    if (exitCode_ || pid_ <= 0) return exitCode_;
    if (pidFd_ >= 0) {
        pollfd fd{pidFd_, POLLIN, 0};
        int timeout = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
        while (::poll(&fd, 1, timeout) < 0 && errno == EINTR) {
        }
    }
    int status = 0;
    // With a pidfd, poll has already done the waiting, so waitpid only reaps, and it returns 0
    // while the child still runs. Without one, waitpid blocks with no timeout.
    const pid_t r = ::waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0);
    if (r != pid_) return std::nullopt;
    // A child killed by a signal is reported as 128 plus its number: SIGKILL (9) gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

std::optional<int> ChildProcess::WaitFor(uint64_t ms, const WakeEvent& wake) {
    if (exitCode_ || pid_ <= 0) return exitCode_;
    // Without both descriptors, this becomes the plain wait, which the event cannot cut short.
    if (pidFd_ < 0 || wake.fd() < 0) return WaitFor(ms);
    pollfd fds[2] = {{pidFd_, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    const int timeout = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
    while (::poll(fds, 2, timeout) < 0 && errno == EINTR) {
    }
    // Only a ready pidfd leads to reaping; a wake or a timeout gives nullopt while the child still
    // runs.
    return (fds[0].revents & POLLIN) ? WaitFor(0) : std::nullopt;
}

std::optional<ChildProcess::Usage> ChildProcess::ResourceUsage() const {
    if (!running()) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces and ends at the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // close + 2 skips ") ". The first field read is the state (field 3), so fields 14 and 15 are
    // utime and stime in clock ticks.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    Usage usage;
    // For example, 250 ticks at 100 ticks per second make 2500 ms.
    usage.cpuMs = (utime + stime) * 1000 / uint64_t(sysconf(_SC_CLK_TCK));
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is the peak resident size in kB: "VmHWM:    2048 kB" gives 2097152 bytes, since
        // stoull skips the blanks and stops at " kB".
        if (line.rfind("VmHWM:", 0) == 0) usage.peakRssBytes = std::stoull(line.substr(6)) * 1024;
    }
    return usage;
}

}  // namespace orv::platform
