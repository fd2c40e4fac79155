/*
 * Works out the signed-in user's folders from HOME and the XDG base variables. Config and data
 * roots fall back to ~/.config and ~/.local/share. The desktop comes from user-dirs.dirs under the
 * config root, parsed by DesktopDirFromUserDirs, else ~/Desktop. The machine-wide paths are fixed
 * and are filled even when HOME is missing or relative; every user folder then stays empty.
 */
#include "platform/UserFolders.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace orv::platform {

namespace {

// Adds a slash only when base lacks one: Join("/home/a/", "x") and Join("/home/a", "x") both give
// "/home/a/x", and an empty base gives the bare name.
std::string Join(const std::string& base, const std::string& name) {
    return base.empty() || base.back() == '/' ? base + name : base + "/" + name;
}

// A relative XDG variable is to be ignored, as if unset.
std::string XdgHome(const char* variable, const std::string& home, const char* fallback) {
    const auto value = GetEnv(variable);
    if (value && !value->empty() && value->front() == '/') return *value;
    return Join(home, fallback);
}

// A trailing carriage return is stripped too, so a file saved with CRLF endings still matches.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string DesktopDirFromUserDirs(std::string_view text, const std::string& home) {
    std::string found;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = TrimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        // Only a double-quoted value counts: XDG_DESKTOP_DIR=$HOME/Desktop without quotes is
        // skipped.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);
        std::string value;
        for (size_t i = 0; i < line.size(); ++i) {
            // A backslash keeps the next character as it is, so \" gives a quote; a lone backslash
            // at the end stays.
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        // $HOME is replaced only as a whole word: "$HOME/Work" becomes home + "/Work", while
        // "$HOMEX" falls to the absolute-path test and is skipped.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) continue;
            value = home + value.substr(5);
        } else if (value.empty() || value.front() != '/') {
            continue;
        }
        // "$HOME/" alone means the user wants no desktop folder of its own: the home is it.
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        found = value;  // the last assignment wins, as for the shell that reads the file
    }
    return found;
}

UserFolders CurrentUserFolders() {
    UserFolders folders;
    folders.systemAutostart = "/etc/xdg/autostart";
    folders.systemApplications = "/usr/local/share/applications";
    folders.packageMenuEntry = "/usr/share/applications/orvantis.desktop";
    const std::string home = GetEnv("HOME").value_or("");
    if (home.empty() || home.front() != '/') return folders;
    const std::string config = XdgHome("XDG_CONFIG_HOME", home, ".config");
    const std::string data = XdgHome("XDG_DATA_HOME", home, ".local/share");
    folders.autostart = Join(config, "autostart");
    folders.applications = Join(data, "applications");
    folders.icons = Join(data, "icons");
    // The read is capped at 64 KiB. A file that cannot be read, or that names no desktop, leaves
    // the ~/Desktop fallback.
    if (const auto userDirs = ReadFile(Join(config, "user-dirs.dirs"), 64 * 1024)) {
        folders.desktop = DesktopDirFromUserDirs(*userDirs, home);
    }
    if (folders.desktop.empty()) folders.desktop = Join(home, "Desktop");
    return folders;
}

}  // namespace orv::platform
