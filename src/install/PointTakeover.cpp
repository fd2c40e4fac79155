/*
 * Moves a point that a user's window saved in that user's own data folder into the system INI
 * during installation. TakeOverUserPoint reads the system INI first and takes nothing when it
 * already names a station. Otherwise it reads the user's INI and, for a stored password, the key
 * beside it, both only when owned by `userUid`. The password is unprotected with that key and
 * protected again with the machine key, the listed keys are copied over, and the system INI is
 * saved. A refusal comes back through Refused with an empty pointId; RefusalText words why a file
 * read was refused.
 */
#include "install/PointTakeover.h"

#include <optional>
#include <utility>

#include "core/AppConfig.h"
#include "core/Paths.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/RegularFile.h"
#include "platform/SecretProtector.h"

namespace orv {

namespace {

// Upper bound passed to ReadOwnedFile for the development key beside the user's INI.
constexpr uint64_t kMaxKeyFileBytes = 4096;

// One INI key to copy from the user's INI to the system INI, as section and name.
struct Key {
    const char* section;
    const char* name;
};
// What the window's connect saves besides the password.
constexpr Key kCopiedKeys[] = {
    {"playout", "station_id"},         {"playout", "player_session_id"}, {"network", "playlist_url"},
    {"network", "audio_base_url"},     {"network", "heartbeat_url"},     {"playout", "point_name"},
};

// Words an owned-file read status for the refusal messages, e.g. WrongOwner with uid 1000 gives
// "not owned by user 1000".
std::string RefusalText(platform::OwnedFileRead read, uint32_t uid) {
    using R = platform::OwnedFileRead;
    switch (read) {
        case R::Ok: return "read";
        case R::Missing: return "missing";
        case R::NotRegular: return "not a regular file (a link?)";
        case R::WrongOwner: return "not owned by user " + std::to_string(uid);
        case R::WritableByOthers: return "writable by other users";
        case R::TooLarge: return "too large";
        case R::Unreadable: return "unreadable";
    }
    // Reached only when `read` holds a value that no case names.
    return "unreadable";
}

// The system INI as it stands, never through a link that a member of the player's group could
// have planted in the shared folder to have root copy another file into it.
std::optional<std::string> ReadSystemIni(const std::string& path) {
    auto file = platform::RegularFile::Open(path, platform::RegularFile::Mode::Read, false);
    if (!file) return std::nullopt;
    const auto size = file->Size();
    // A size that cannot be read, or one above the INI cap, refuses the file instead of reading
    // part of it.
    if (!size || *size > platform::kIniMaxFileBytes) return std::nullopt;
    std::string text(static_cast<size_t>(*size), '\0');
    size_t done = 0;
    // ReadAt may return fewer bytes than asked, so the loop continues; a zero read means the file
    // ended early, and the text is cut to what was read.
    while (done < text.size()) {
        const auto n = file->ReadAt(done, text.data() + done, text.size() - done);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        done += *n;
    }
    text.resize(done);
    return text;
}

// A failed outcome with pointId and from left empty.
PointTakeover Refused(std::string why) {
    PointTakeover taken;
    taken.outcome = Outcome::Failed(std::move(why));
    return taken;
}

}  // namespace

std::string UserFallbackDataDir(const std::string& home) { return PlayerFolderUnder(CombinePath(home, ".local/share")); }

PointTakeover TakeOverUserPoint(const std::string& userDataDir, uint32_t userUid, const std::string& systemIni,
                                const std::string& machineKey) {
    // Returned as it is on each path where nothing is taken, with an empty pointId.
    PointTakeover result;
    const std::string userIni = CombinePath(userDataDir, kIniFileName);
    // Starts as empty text, so a system INI that does not exist yet parses as an empty document
    // and is created by Save.
    std::optional<std::string> systemText = std::string();
    // Never written over unread: whatever it holds stays.
    if (platform::LinkStat(systemIni)) systemText = ReadSystemIni(systemIni);
    // Nullopt only when something was at the path but ReadSystemIni would not read it.
    if (!systemText) {
        return Refused("no point was taken over: " + systemIni + " is not a regular file that could be read");
    }
    platform::IniDocument system = platform::IniDocument::Parse(std::move(*systemText));
    // A point already in the system settings is kept; nothing is taken over it.
    if (!system.Get("playout", "station_id").value_or("").empty()) return result;

    auto read = platform::ReadOwnedFile(userIni, userUid, platform::kIniMaxFileBytes, true);
    // No user INI means no point to take, which is no failure.
    if (read.status == platform::OwnedFileRead::Missing) return result;
    if (read.status != platform::OwnedFileRead::Ok) {
        return Refused("the point settings " + userIni + " were not taken over: " + RefusalText(read.status, userUid));
    }
    const platform::IniDocument user = platform::IniDocument::Parse(std::move(read.bytes));
    const std::string pointId = user.Get("playout", "station_id").value_or("");
    if (pointId.empty()) return result;

    const std::string stored = user.Get("playout", "player_password").value_or("");
    // The key is read only when there is a password to convert; a missing key is let through, and
    // the stored value then falls back to itself below.
    if (!stored.empty()) {
        const std::string keyPath = platform::DevelopmentMachineKeyPath(userDataDir);
        const auto keyRead = platform::ReadOwnedFile(keyPath, userUid, kMaxKeyFileBytes);
        if (keyRead.status != platform::OwnedFileRead::Ok && keyRead.status != platform::OwnedFileRead::Missing) {
            return Refused("the point " + pointId + " in " + userIni + " was not taken over: its key " + keyPath +
                           " is " + RefusalText(keyRead.status, userUid));
        }
        // Without its key, or not in our protected form, the value is a password written by hand.
        const std::string plain = platform::UnprotectSecretWithKey(keyRead.bytes, stored).value_or(stored);
        // A password that cannot be protected refuses the whole takeover before Save, so the
        // system INI stays as it was.
        const auto again = platform::ProtectSecret(machineKey, plain);
        if (!again) {
            return Refused("the point " + pointId + " in " + userIni + " was not taken over: its password could " +
                           "not be protected with " + machineKey);
        }
        system.Set("playout", "player_password", *again);
    }
    // Keys the user's INI lacks keep whatever value the system INI has.
    for (const auto& [section, name] : kCopiedKeys) {
        if (const auto value = user.Get(section, name)) system.Set(section, name, *value);
    }
    // pointId and from are set only after a successful save, so a non-empty pointId means the
    // point was written.
    if (!system.Save(systemIni)) {
        return Refused("the point " + pointId + " in " + userIni + " was not taken over: could not write " + systemIni);
    }
    result.pointId = pointId;
    result.from = userIni;
    return result;
}

}  // namespace orv
