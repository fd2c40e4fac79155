/*
 * Looks up, and where needed creates, local groups and users through the passwd and group
 * databases and the account tools under /usr/sbin. PlainName checks every name before any tool
 * sees it. Tools run as child processes with a 60 s limit. Each creating step is followed by a
 * fresh lookup, so results follow what the database shows rather than the tool's exit status.
 * Lookups grow their buffer when the entry does not fit. The free functions report a user's home
 * folder, a group's id and whether this process holds a group.
 */
#include "platform/SystemAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ChildProcess.h"

namespace orv::platform {

namespace {

constexpr const char* kGroupAdd = "/usr/sbin/groupadd";
constexpr const char* kUserMod = "/usr/sbin/usermod";
constexpr const char* kUserAdd = "/usr/sbin/useradd";
constexpr const char* kNoLogin = "/usr/sbin/nologin";
constexpr uint64_t kToolWaitMs = 60000;

// Names as the account tools accept them; nothing that could read as an option.
bool PlainName(const std::string& name) {
    // For example, "orv_svc" and "a.b-c" pass, while "-r", an empty name and a 33-character name
    // fail.
    if (name.empty() || name.size() > 32 || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

struct Group {
    uint32_t gid = 0;
    std::vector<std::string> members;
};

std::optional<Group> FindGroup(const std::string& name) {
    std::vector<char> buffer(16384);
    // The buffer starts at 16 KiB and doubles on ERANGE up to 16 MiB. A group still too large, any
    // other error and a missing group all give nullopt.
    for (;;) {
        group gr{};
        group* found = nullptr;
        const int r = ::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found);
        if (r == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (r != 0 || !found) return std::nullopt;
        Group out;
        out.gid = gr.gr_gid;
        // gr_mem is a null-terminated list of the member names given explicitly in the group
        // entry.
        for (char** m = gr.gr_mem; m && *m; ++m) out.members.emplace_back(*m);
        return out;
    }
}

struct User {
    std::string name;
    uint32_t gid = 0;
    std::string home;
};

// A passwd lookup (by id or by name) with a buffer that grows as the entry needs.
template <typename Lookup>
std::optional<User> LookUpUser(const Lookup& lookup) {
    std::vector<char> buffer(16384);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int r = lookup(&pw, buffer.data(), buffer.size(), &found);
        if (r == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An entry without a name counts as not found, and a null home folder becomes an empty
        // string.
        if (r != 0 || !found || !pw.pw_name) return std::nullopt;
        return User{pw.pw_name, pw.pw_gid, pw.pw_dir ? pw.pw_dir : ""};
    }
}

std::optional<User> FindUser(uint32_t uid) {
    return LookUpUser([uid](passwd* pw, char* buf, size_t len, passwd** found) {
        return ::getpwuid_r(uid, pw, buf, len, found);
    });
}

std::optional<User> FindUserNamed(const std::string& name) {
    return LookUpUser([&name](passwd* pw, char* buf, size_t len, passwd** found) {
        return ::getpwnam_r(name.c_str(), pw, buf, len, found);
    });
}

bool IsMember(const User& user, const std::string& groupName) {
    const auto group = FindGroup(groupName);
    if (!group) return false;
    // A user whose primary group is this group counts as a member even if not listed. A group that
    // cannot be found means not a member.
    return user.gid == group->gid ||
           std::find(group->members.begin(), group->members.end(), user.name) != group->members.end();
}

bool RunTool(const char* tool, const std::vector<std::string>& args) {
    ChildProcess child;
    if (!child.Start(tool, args, ChildProcess::Options{})) return false;
    // A tool counts as successful only when WaitFor returns 0 within kToolWaitMs. A tool that
    // cannot start gives false.
    return child.WaitFor(kToolWaitMs) == 0;
}

class LocalAccounts final : public SystemAccounts {
public:
    std::optional<uint32_t> EnsureSystemGroup(const std::string& name) override {
        if (!PlainName(name)) return std::nullopt;
        if (const auto group = FindGroup(name)) return group->gid;
        // Another installer may make it meanwhile: look again whatever the tool said.
        RunTool(kGroupAdd, {"--system", name});
        const auto group = FindGroup(name);
        return group ? std::optional<uint32_t>(group->gid) : std::nullopt;
    }

    bool AddUserToGroup(uint32_t uid, const std::string& group) override {
        const auto user = FindUser(uid);
        if (!user || !PlainName(group)) return false;
        // An existing member needs no tool run. Otherwise usermod must succeed and the membership
        // must then show up in the database.
        if (IsMember(*user, group)) return true;
        return RunTool(kUserMod, {"--append", "--groups", group, "--", user->name}) && IsMember(*user, group);
    }

    bool EnsureSystemUser(const std::string& name, const std::string& group, const std::string& extraGroup) override {
        // The user's own group must already exist. The extra group may be missing: the user is
        // then made without it and the result can still be true.
        if (!PlainName(name) || !PlainName(group) || !PlainName(extraGroup) || !FindGroup(group)) return false;
        const bool hasExtra = FindGroup(extraGroup).has_value();
        // Only a missing user is created: a system account with no home folder and a shell that
        // refuses logins. The "--" stops the name being read as an option.
        if (!FindUserNamed(name)) {
            std::vector<std::string> args = {"--system", "--gid", group, "--home-dir", "/nonexistent", "--no-create-home",
                                             "--shell", kNoLogin};
            if (hasExtra) args.insert(args.end(), {"--groups", extraGroup});
            args.insert(args.end(), {"--", name});
            // Another installer may make it meanwhile: look again whatever the tool said.
            RunTool(kUserAdd, args);
        }
        const auto user = FindUserNamed(name);
        if (!user) return false;
        // An existing user is given the extra group only when it lacks it, and the membership is
        // read back afterwards.
        if (!hasExtra || IsMember(*user, extraGroup)) return true;
        return RunTool(kUserMod, {"--append", "--groups", extraGroup, "--", name}) && IsMember(*user, extraGroup);
    }
};

}  // namespace

std::unique_ptr<SystemAccounts> LocalSystemAccounts() { return std::make_unique<LocalAccounts>(); }

std::optional<std::string> UserHomeFolder(uint32_t uid) {
    const auto user = FindUser(uid);
    // Only an absolute home path is returned; an empty or relative one gives nullopt.
    if (!user || user->home.empty() || user->home.front() != '/') return std::nullopt;
    return user->home;
}

std::optional<uint32_t> GroupId(const std::string& name) {
    const auto group = FindGroup(name);
    return group ? std::optional<uint32_t>(group->gid) : std::nullopt;
}

bool ProcessHasGroup(uint32_t gid) {
    // The effective group counts even when it is absent from the supplementary list.
    if (::getegid() == gid) return true;
    // With a size of 0, getgroups only returns the count. The second call may return fewer if the
    // set changed in between, so the vector is cut to got.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    if (got < 0) return false;
    groups.resize(static_cast<size_t>(got));
    return std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) != groups.end();
}

}  // namespace orv::platform
