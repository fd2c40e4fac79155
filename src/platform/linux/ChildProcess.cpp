#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orv::platform {

namespace {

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

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        WaitFor(10000);
    }
    if (pidFd_ >= 0) ::close(pidFd_);
}

bool ChildProcess::Start(const std::string& exe, const std::vector<std::string>& args, const Options& options) {
    if (pid_ > 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdoutPath.empty()) {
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

    std::vector<std::string> argvStrings{exe};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = MergedEnvironment(options.extraEnv);
    auto argv = Pointers(argvStrings);
    auto envp = Pointers(envStrings);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    pid_ = pid;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

bool ChildProcess::Send(Signal signal) { return running() && ::kill(pid_, ToSignalNumber(signal)) == 0; }

std::optional<int> ChildProcess::WaitFor(uint64_t ms) {
    if (exitCode_ || pid_ <= 0) return exitCode_;
    if (pidFd_ >= 0) {
        pollfd fd{pidFd_, POLLIN, 0};
        int timeout = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
        while (::poll(&fd, 1, timeout) < 0 && errno == EINTR) {
        }
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0);
    if (r != pid_) return std::nullopt;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

}  // namespace orv::platform
