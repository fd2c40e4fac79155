#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/Result.h"

// Paths through folders that other users may write (the shared data folder is group-writable
// without the sticky bit; so is /run/orvantis): a member of the group can swap any name there for
// a link or a folder of their own between one look and the next. So a path is never handed to
// the kernel whole. It is walked from "/" (or the working folder) one step at a time, each step
// opened below the descriptor of the one before without following a link, and the file itself is
// then opened, made or removed by name in the last folder's descriptor.
//
// A symbolic link on the way is followed (its target walked the same way) only when nobody else
// can have made it what it is: it belongs to root or to this process's user, and so does the
// folder holding it, which for root must also be writable by root alone or sticky. A user's own
// links in their own folders thus keep working in a development run; a link another user put in
// a shared folder ends the walk with ELOOP.
namespace orv::platform::posix {

// An open descriptor, closed by the destructor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The folder that holds a path's last step (an O_PATH descriptor) and that step's name; "." when
// the path ends at a folder itself ("/", "a/..").
struct Place {
    Fd folder;
    std::string name;
};

// Whose links may be followed: those nobody but root or this process's user can have made what
// they are, or (for installation, which must not depend on who runs it) root's alone.
enum class Trust { RootOrThisUser, RootAlone };

enum class LastStep {
    AsItIs,           // a link there is the link itself: for opening without following, removing, renaming
    ThroughTrustedLink,  // a link there is followed as the folders on the way are
};

// Walks to the place of `path`'s last step. With `makeFolders`, folders missing on the way are
// made with that mode (less the umask); the last step never is. Fails with the error of the step
// that failed: ELOOP at a link that may not be followed (or too many links), ENOTDIR at a step
// that is neither a folder nor a link, ENOENT at a missing one.
Result<Place> WalkTo(const std::string& path, LastStep last, std::optional<mode_t> makeFolders = std::nullopt,
                     Trust trust = Trust::RootOrThisUser);

// The folder `path` names, opened with `flags` (O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC added),
// reached through trusted links only.
Result<Fd> OpenFolder(const std::string& path, int flags);

// Opens the place's folder itself (for fsync, fchown and the like) with O_RDONLY.
Result<Fd> ReopenFolder(const Place& place);

// Removes whatever is at `name` in `folder`: a file, link, pipe or socket, or a folder with all
// that is in it down to `depth` levels, never following a link. True when nothing is left there.
bool RemoveTreeAt(int folder, const std::string& name, int depth);

}  // namespace orv::platform::posix
