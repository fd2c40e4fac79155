#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Machine-bound protection of the stored point password: AES-256-GCM under a random
// 32-byte machine key that every process of the player on this machine can read.
namespace orv::platform {

inline constexpr const char* kSystemMachineKeyPath = "/etc/orvantis/machine.key";

// The installed key when present, else the development key beside the data folder's INI.
std::string MachineKeyPath(const std::string& dataDir);
std::string DevelopmentMachineKeyPath(const std::string& dataDir);

// Makes the installed key at `keyPath` (its folder must exist) owned by `uid`:`gid`, mode 0640,
// so that the player's group can read it. A valid key already there is kept; else a development
// run's key at `adoptFrom` is taken over when it is a valid key with no other name, so that a
// password it protected stays readable; else a new key is made. False when the file at
// `keyPath` is not a key, or a step fails.
bool InstallMachineKey(const std::string& keyPath, const std::string& adoptFrom, uint32_t uid, uint32_t gid);

// Base64 of a versioned blob (version, nonce, ciphertext, tag). Creates the key file
// (mode 0600) when it is missing. nullopt when no key can be had or encryption fails.
std::optional<std::string> ProtectSecret(const std::string& keyPath, std::string_view plain);
// nullopt when the text is not a protected value made with this key.
std::optional<std::string> UnprotectSecret(const std::string& keyPath, std::string_view stored);
// The same with the key's bytes, read by the caller (another user's key, read as its owner's).
std::optional<std::string> UnprotectSecretWithKey(std::string_view key, std::string_view stored);

}  // namespace orv::platform
