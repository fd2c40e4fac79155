#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orv::platform {

// The machine's groups and their members, as installation needs them (administrator only).
class SystemAccounts {
public:
    virtual ~SystemAccounts() = default;

    // The id of the system group `name`, made when missing; nullopt when it cannot be had.
    virtual std::optional<uint32_t> EnsureSystemGroup(const std::string& name) = 0;
    // Makes the user `uid` a member of the group `name`; true when it is one afterwards.
    virtual bool AddUserToGroup(uint32_t uid, const std::string& group) = 0;
    // The system user `name` without a home or a login shell, its own group `group`, also in
    // `extraGroup` where the machine has that group; made when missing (an existing user keeps
    // its own group). True when it is there afterwards.
    virtual bool EnsureSystemUser(const std::string& name, const std::string& group, const std::string& extraGroup) = 0;
};

// Through the system's own account tools, run from their fixed paths without a shell.
std::unique_ptr<SystemAccounts> LocalSystemAccounts();

// The home folder the account database gives the user `uid`; nullopt for an unknown user or one
// without an absolute home.
std::optional<std::string> UserHomeFolder(uint32_t uid);

// The id of the group `name`; nullopt when the machine has no such group.
std::optional<uint32_t> GroupId(const std::string& name);

// Whether this process has the group `gid`, as its primary or a supplementary group: a user
// added to a group gets it only at the next sign-in.
bool ProcessHasGroup(uint32_t gid);

}  // namespace orv::platform
