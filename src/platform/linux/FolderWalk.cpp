/*
 * Carries out the step-by-step walk that FolderWalk.h describes. WalkTo keeps a queue of steps and
 * a descriptor for the folder reached so far, opening each step below that descriptor with O_PATH
 * and O_NOFOLLOW. A link met on the way, or at the last step when asked, is checked by TrustedLink
 * and spliced into the queue by FollowLink, with at most kMaxLinks links per walk. OpenFolder and
 * ReopenFolder turn a walk's result into a usable folder descriptor, and RemoveTreeAt deletes a
 * tree through descriptors without following links.
 */
#include "platform/linux/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace orv::platform::posix {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// O_PATH needs only search permission on the folders, not read permission, so walking through a
// folder the process cannot list still works.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The steps of a path; "" and "." are no steps.
std::deque<std::string> StepsOf(const std::string& path) {
    std::deque<std::string> steps;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        // Each slash ends a step: "a//./b/" gives "a" and "b", while ".." is kept as a step of its
        // own.
        if (end > at && path.compare(at, end - at, ".") != 0) steps.emplace_back(path, at, end - at);
        at = end + 1;
    }
    return steps;
}

bool TrustedLink(int folder, const struct stat& link, Trust trust) {
    const uid_t me = trust == Trust::RootAlone ? 0 : ::geteuid();
    struct stat holder {};
    // The link's owner is checked before the holding folder is even examined; a failure at either
    // point refuses the link.
    if ((link.st_uid != 0 && link.st_uid != me) || ::fstat(folder, &holder) != 0) return false;
    if (holder.st_uid != 0 && holder.st_uid != me) return false;
    // In a sticky folder only a link's owner (or the folder's, here root or us) can replace it.
    if ((holder.st_mode & S_ISVTX) != 0 || me != 0) return true;
    return (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Puts the target of the link `name` in `folder` in front of the steps still to walk, moving
// `folder` to "/" for an absolute one; the error when it may not be followed.
int FollowLink(Fd& folder, const std::string& name, const struct stat& link, Trust trust,
               std::deque<std::string>& steps, int& linksLeft) {
    // The count drops before the link is read, so the 41st link in one walk fails with ELOOP.
    if (!TrustedLink(folder.get(), link, trust) || --linksLeft < 0) return ELOOP;
    // The buffer is one byte larger than the size stat reported (or 255 when stat reports none). A
    // target that grew since the stat therefore fills the buffer and is caught by the next check.
    std::string target(size_t(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (size_t(n) >= target.size()) return ENAMETOOLONG;  // changed meanwhile: refused rather than cut
    target.resize(size_t(n));
    if (target.empty()) return ENOENT;
    // An absolute target restarts at "/", while a relative one resolves from the folder that holds
    // the link.
    if (target.front() == '/') {
        Fd root(::open("/", kStepFlags));
        if (!root) return errno;
        folder = std::move(root);
    }
    const std::deque<std::string> more = StepsOf(target);
    // The target's steps go before the steps still left: walking "a/b/c" where b links to "x/y"
    // leaves "x", "y", "c".
    steps.insert(steps.begin(), more.begin(), more.end());
    return 0;
}

}  // namespace

// The held descriptor is closed before the other's is taken; self-assignment keeps it unchanged.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Place> WalkTo(const std::string& path, LastStep last, std::optional<mode_t> makeFolders, Trust trust) {
    if (path.empty()) return Failure{ENOENT};
    Fd folder(::open(path.front() == '/' ? "/" : ".", kStepFlags));
    if (!folder) return Failure{errno};
    std::deque<std::string> steps = StepsOf(path);
    int linksLeft = kMaxLinks;
    while (!steps.empty()) {
        std::string name = std::move(steps.front());
        steps.pop_front();
        struct stat st {};
        // The last step is not opened, so the caller can create, open or remove it. A final ".."
        // is instead opened as a folder, which is how "a/.." ends at that folder with the name
        // ".".
        if (steps.empty() && name != "..") {
            const bool follow = last == LastStep::ThroughTrustedLink &&
                                ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISLNK(st.st_mode);
            // Handed over as it is, whether the name is missing, a file, or a link that was not
            // asked to be followed.
            if (!follow) return Place{std::move(folder), std::move(name)};
            if (const int error = FollowLink(folder, name, st, trust, steps, linksLeft); error != 0) {
                return Failure{error};
            }
            // The spliced target's own last step is judged the same way, so a chain of links at
            // the end is followed one link at a time.
            continue;
        }
        Fd next(::openat(folder.get(), name.c_str(), kStepFlags));
        // Only a missing step is made, and never "..". EEXIST covers another process having made
        // the folder meanwhile, and the step is then opened like any other.
        if (!next && errno == ENOENT && makeFolders && name != "..") {
            if (::mkdirat(folder.get(), name.c_str(), *makeFolders) == 0 || errno == EEXIST) {
                next = Fd(::openat(folder.get(), name.c_str(), kStepFlags));
            }
        }
        if (next) {
            folder = std::move(next);
            continue;
        }
        // errno is saved here because the fstatat below would overwrite it.
        const int error = errno;
        // O_NOFOLLOW with O_DIRECTORY refuses a link as not being a folder.
        if (error != ENOTDIR || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            return Failure{error};
        }
        if (const int refused = FollowLink(folder, name, st, trust, steps, linksLeft); refused != 0) {
            return Failure{refused};
        }
    }
    // The steps ran out with the last one taken as a folder ("/", ".", or a final ".."), so the
    // place is that folder itself.
    return Place{std::move(folder), "."};
}

Result<Fd> OpenFolder(const std::string& path, int flags) {
    auto place = WalkTo(path, LastStep::ThroughTrustedLink);
    if (!place) return Failure{place.error()};
    // O_NOFOLLOW: the walk already followed any trusted link at the last step, so a link found
    // there now is refused.
    Fd fd(::openat(place->folder.get(), place->name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Failure{errno};
    return fd;
}

Result<Fd> ReopenFolder(const Place& place) {
    // Opening "." below the O_PATH descriptor gives a real descriptor for the same folder, which
    // fsync and fchown need.
    Fd fd(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Failure{errno};
    return fd;
}

bool RemoveTreeAt(int folder, const std::string& name, int depth) {
    struct stat st {};
    // A name that is already gone counts as removed.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    // A folder deeper than depth is left untouched and makes the result false; depth 0 removes
    // only things that are not folders.
    if (depth <= 0) return false;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // All names are collected before any is removed, so readdir does not see the folder change
    // while it lists it.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    bool ok = true;
    // Every entry is tried even after one fails, and ok stays false once any does; the folder
    // itself is removed only when every entry went.
    for (const auto& inner : names) ok = RemoveTreeAt(::dirfd(dir), inner, depth - 1) && ok;
    ::closedir(dir);
    return ok && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace orv::platform::posix
