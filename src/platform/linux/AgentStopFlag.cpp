/*
 * A stop flag is a regular file at path_: Set creates it, Reset removes it, IsSet checks that a
 * regular file (not a link) is there, and WaitFor watches the parent folder with inotify until it
 * appears. Paths are walked with posix::WalkTo and acted on relative to the opened folder.
 * Anything other than a regular file found at the flag is removed as a tree, up to
 * kMaxRemovedDepth levels.
 */
#include "platform/AgentStopFlag.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/linux/FolderWalk.h"

namespace orv::platform {

namespace {

// "stop" gives ".", "/stop" gives "/", and "/run/x/stop" gives "/run/x".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Deeper than this, what was put at the flag is left (and reported) rather than walked.
constexpr int kMaxRemovedDepth = 16;

uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace

std::optional<std::string> AgentStopFlag::SharedRunFolder() {
    struct stat st {};
    // lstat, so a symbolic link at /run/orvantis does not count as the folder.
    if (::lstat("/run/orvantis", &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return "/run/orvantis";
}

bool AgentStopFlag::Set() const {
    MakeDirectory(FolderOf(path_));
    const auto place = posix::WalkTo(path_, posix::LastStep::AsItIs);
    if (!place) return false;
    const int folder = place->folder.get();
    const char* name = place->name.c_str();
    // Up to three tries. A try that finds something other than a regular file removes it, and the
    // next one creates the file again; the final IsSet decides.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Made afresh: an open of what is there could be an open of a device someone linked.
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        struct stat st {};
        if (errno != EEXIST || ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // An existing regular file already means set.
        if (S_ISREG(st.st_mode)) return true;
        posix::RemoveTreeAt(folder, name, kMaxRemovedDepth);
    }
    return IsSet();
}

AgentStopFlag::Cleared AgentStopFlag::Reset() const {
    const auto place = posix::WalkTo(path_, posix::LastStep::AsItIs);
    // A missing path means there is nothing to clear; any other walk failure leaves whatever is
    // there.
    if (!place) return place.error() == ENOENT ? Cleared::Clear : Cleared::OtherKept;
    const int folder = place->folder.get();
    const char* name = place->name.c_str();
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Cleared::Clear;
    if (S_ISREG(st.st_mode)) {
        ::unlinkat(folder, name, 0);
        return Cleared::Clear;
    }
    // OtherRemoved tells the caller that something other than a flag file was found and removed;
    // OtherKept is returned when it could not be removed.
    return posix::RemoveTreeAt(folder, name, kMaxRemovedDepth) ? Cleared::OtherRemoved : Cleared::OtherKept;
}

bool AgentStopFlag::IsSet() const {
    const auto info = LinkStat(path_);
    return info && info->isRegular;
}

bool AgentStopFlag::WaitFor(uint64_t ms) const {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Only creations and moves into the folder wake the wait. The flag itself is checked again
    // with IsSet after each wake.
    if (fd >= 0 && ::inotify_add_watch(fd, FolderOf(path_).c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(fd);
        return IsSet();  // no folder to watch: nobody can set the flag either
    }
    const uint64_t deadline = MonotonicMs() + ms;
    bool set = IsSet();
    while (!set) {
        const uint64_t now = MonotonicMs();
        if (now >= deadline) break;
        // Without a watch (none could be had) the flag is looked at every 100 ms instead.
        const uint64_t slice = fd >= 0 ? deadline - now : std::min<uint64_t>(deadline - now, 100);
        pollfd p{fd, POLLIN, 0};
        // With no watch, a poll on zero descriptors is a plain sleep for the slice. The timeout is
        // capped to the range of int.
        const int ready = ::poll(&p, fd >= 0 ? 1 : 0, int(std::min<uint64_t>(slice, 0x7fffffff)));
        if (ready > 0) {
            char events[4096];
            // The events are drained only so that the next poll blocks again; which name they
            // concern is not examined.
            while (::read(fd, events, sizeof events) > 0) {
            }
        }
        set = IsSet();
    }
    if (fd >= 0) ::close(fd);
    return set;
}

}  // namespace orv::platform
