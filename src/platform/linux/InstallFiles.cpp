#include "platform/InstallFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace orv::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool OnlyRootWrites(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The step `name` below the open folder `dir`, made when missing.
int OpenFolderStep(int dir, const char* name, mode_t newMode) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(dir, name, kFlags | O_NOFOLLOW);
        if (fd >= 0) return fd;
        if (errno == ENOENT) {
            if (::mkdirat(dir, name, newMode) != 0 && errno != EEXIST) return -1;
            continue;
        }
        if (errno != ELOOP && errno != ENOTDIR) return -1;
        struct stat link {};
        struct stat parent {};
        if (::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) return -1;
        if (::fstat(dir, &parent) != 0 || !OnlyRootWrites(parent) || link.st_uid != 0) return -1;
        return ::openat(dir, name, kFlags);
    }
    return -1;
}

std::vector<std::string> PathSteps(const std::string& path) {
    std::vector<std::string> steps;
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string step = path.substr(at, end - at);
        if (!step.empty() && step != ".") steps.push_back(step);
        at = end + 1;
    }
    return steps;
}

}  // namespace

bool SetUpFolder(const std::string& path, uint32_t uid, uint32_t gid, uint32_t mode) {
    if (path.empty() || path.front() != '/') return false;
    const std::vector<std::string> steps = PathSteps(path);
    for (const auto& step : steps) {
        if (step == "..") return false;
    }
    Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    for (size_t i = 0; i < steps.size(); ++i) {
        const mode_t newMode = i + 1 == steps.size() ? (mode & 0777) : 0755;
        Fd next(OpenFolderStep(dir.get(), steps[i].c_str(), newMode));
        if (next.get() < 0) return false;
        dir = std::move(next);
    }
    // The owner first: changing it may clear the mode's special bits.
    return ::fchown(dir.get(), uid, gid) == 0 && ::fchmod(dir.get(), static_cast<mode_t>(mode)) == 0;
}

bool OnlyRootCanChange(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real || path != real.get()) return false;
    std::string step = path;
    for (;;) {
        struct stat st {};
        if (::lstat(step.c_str(), &st) != 0 || !OnlyRootWrites(st)) return false;
        if (step == "/") return true;
        const size_t slash = step.rfind('/');
        step = slash == 0 ? "/" : step.substr(0, slash);
    }
}

bool CopyProgram(const std::string& source, const std::string& target) {
    const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string temporary = target + ".new." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    bool ok = false;
    {
        const Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (out.get() < 0) return false;
        ok = true;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out.get(), buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                ok = w > 0;
                done += w > 0 ? w : 0;
            }
            if (!ok) break;
        }
        ok = ok && ::fchmod(out.get(), 0755) == 0 && ::fsync(out.get()) == 0;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) {
        const size_t slash = target.rfind('/');
        SyncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace orv::platform
