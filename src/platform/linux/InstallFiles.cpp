/*
 * Prepares install folders and places program files into them through POSIX calls on paths and
 * descriptors. SetUpFolder refuses relative or dot-dot paths and walks to the parent with
 * posix::WalkTo. It then creates or opens the last folder without following a link, and sets its
 * owner and mode. OnlyRootCanChange checks a canonical path and each parent up to / for root
 * ownership with no group or other write bit. CopyProgram writes a pid-named temporary beside the
 * target, syncs it and renames it over the target, so the target is replaced whole or not at all.
 */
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
#include "platform/linux/FolderWalk.h"

namespace orv::platform {

namespace {

using posix::Fd;

// True only for uid 0 with neither the group nor the other write bit set; the owner's own write
// bit is not looked at.
bool OnlyRootWrites(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

bool SetUpFolder(const std::string& path, uint32_t uid, uint32_t gid, uint32_t mode) {
    // Only absolute paths, and any ".." step is refused: "/a/../b" and "/a/.." both fail, while
    // "/a..b" passes.
    if (path.empty() || path.front() != '/' || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
        return false;
    }
    // Folders on the way are made 0755; links on the way followed only where root alone put them.
    const auto place = posix::WalkTo(path, posix::LastStep::ThroughTrustedLink, 0755, posix::Trust::RootAlone);
    if (!place) return false;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd dir(::openat(place->folder.get(), place->name.c_str(), flags));
    // Only a missing entry is created; any other open failure, such as a link refused by
    // O_NOFOLLOW, ends the call. If mkdirat fails, even because another creator won the race, dir
    // stays empty and false is returned.
    if (!dir && errno == ENOENT && ::mkdirat(place->folder.get(), place->name.c_str(), mode & 0777) == 0) {
        dir = Fd(::openat(place->folder.get(), place->name.c_str(), flags));
    }
    // The owner first: changing it may clear the mode's special bits.
    return dir && ::fchown(dir.get(), uid, gid) == 0 && ::fchmod(dir.get(), static_cast<mode_t>(mode)) == 0;
}

bool OnlyRootCanChange(const std::string& path) {
    // realpath resolves links, "." and repeated slashes, so requiring equality with the input
    // means the path is already canonical and holds no link that would escape the checks below.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real || path != real.get()) return false;
    std::string step = path;
    // Climbs from the path itself to /. For example, /opt/a/b checks /opt/a/b, /opt/a, /opt and
    // then /. lstat judges each step as it is, not what a link points at.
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
        // O_EXCL with O_NOFOLLOW: if anything reappears at the temporary name after the unlink
        // above, the open fails rather than writing through it.
        const Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (out.get() < 0) return false;
        ok = true;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // A zero return is end of file and success; a negative one is a read error.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out.get(), buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                // A zero-byte write counts as a failure, so the loop cannot spin forever.
                ok = w > 0;
                done += w > 0 ? w : 0;
            }
            if (!ok) break;
        }
        // The mode becomes executable only after a full copy, and fsync puts the data on disk
        // before the rename makes it visible under the target name.
        ok = ok && ::fchmod(out.get(), 0755) == 0 && ::fsync(out.get()) == 0;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) {
        const size_t slash = target.rfind('/');
        // Syncs the parent folder so that the rename itself survives a crash; a target without a
        // slash uses ".".
        SyncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace orv::platform
