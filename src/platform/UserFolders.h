#pragma once

#include <string>
#include <string_view>

// The signed-in user's folders where the desktop looks for programs: sign-in autostart entries,
// menu entries, the desktop, icons; and the machine-wide ones beside them.
namespace orv::platform {

struct UserFolders {
    std::string autostart;           // $XDG_CONFIG_HOME/autostart
    std::string systemAutostart;     // /etc/xdg/autostart
    std::string desktop;             // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
    std::string applications;        // $XDG_DATA_HOME/applications
    std::string systemApplications;  // /usr/local/share/applications
    std::string packageMenuEntry;    // /usr/share/applications/orvantis.desktop, the package's own
    std::string icons;               // $XDG_DATA_HOME/icons
};

// From HOME, XDG_CONFIG_HOME and XDG_DATA_HOME; every user folder empty when HOME is unknown.
UserFolders CurrentUserFolders();

// The desktop folder that the text of a user-dirs.dirs names ("$HOME/..." or an absolute path);
// empty when it names none.
std::string DesktopDirFromUserDirs(std::string_view userDirsText, const std::string& home);

}  // namespace orv::platform
