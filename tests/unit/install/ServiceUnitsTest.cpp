// The unit files that installation writes, as systemd will read them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "install/ServiceUnits.h"

namespace orv {
namespace {

// "Section.Key" -> value of the last assignment; comments and blank lines skipped.
std::map<std::string, std::string> ParseUnit(const std::string& text) {
    // Builds a map keyed "Section.Key"; a repeated key keeps the last value. A line is split at
    // its first '=', so values may contain '=', and nothing is trimmed: "Type = notify" would give
    // the key "Service.Type ". Lines without '=' are collected under "<malformed>", and only the
    // last such line is kept.
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // A section header must both start with '[' and end with ']'; the text between becomes the
        // prefix for the keys that follow.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            keys["<malformed>"] = line;
            continue;
        }
        keys[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The program path contains a space, so ExecStart must quote it. ReadWritePaths must also be
// quoted and carry systemd's leading '-', which lets the service start when that folder is
// missing.
TEST(ServiceUnits, BothUnitsRunTheProgramQuotedWithTheRestartPolicy) {
    const std::string exe = "/opt/Zentora Player/orvantis";
    for (const auto& [service, role] : {std::pair{kPlaybackServiceName, "--service"},
                                        std::pair{kUpdateServiceName, "--update-service"}}) {
        const auto text = ServiceUnitText(service, exe, true);
        ASSERT_TRUE(text) << service;
        // Any "@EXE_" left in the text would mean a template placeholder was not filled in.
        EXPECT_EQ(text->find("@EXE_"), std::string::npos) << "a placeholder left: " << *text;
        const auto keys = ParseUnit(*text);
        // gtest evaluates the streamed message only on failure, so at() runs only when the
        // "<malformed>" key exists.
        EXPECT_EQ(keys.count("<malformed>"), 0u) << keys.at("<malformed>");
        const std::map<std::string, std::string> expected = {
            {"Service.ExecStart", "\"" + exe + "\" " + role},
            {"Service.Type", "notify"},
            {"Service.Restart", "on-failure"},
            {"Service.RestartSec", "5"},
            {"Service.RestartSteps", "2"},
            {"Service.RestartMaxDelaySec", "60"},
            {"Unit.StartLimitIntervalSec", "0"},
            {"Service.KillMode", "mixed"},
            {"Service.TimeoutStopSec", "30"},
            {"Service.ReadWritePaths", "\"-/opt/Zentora Player\""},
            {"Install.WantedBy", "multi-user.target"},
        };
        // Each listed key must be present with exactly this value. Keys not listed here may also
        // appear without failing the test.
        for (const auto& [key, value] : expected) {
            const auto found = keys.find(key);
            ASSERT_NE(found, keys.end()) << service << " lacks " << key;
            EXPECT_EQ(found->second, value) << service << " " << key;
        }
        // Each unit's description must name its role, chosen here by the service name.
        EXPECT_NE(keys.at("Unit.Description").find(service == std::string(kPlaybackServiceName) ? "Playback" : "Update"),
                  std::string::npos);
    }
}

// These paths are refused: relative ones, a file directly under "/", a trailing slash, quotes,
// '%', '$', a backslash, an apostrophe, a newline, a tab, or an empty path. Refusal is by both the
// check and the generator.
TEST(ServiceUnits, PathsAUnitFileWouldMisreadAreRefused) {
    for (const char* path : {"orvantis", "relative/orvantis", "/orvantis", "/opt/orvantis/", "/opt/or\"v/orvantis",
                             "/opt/o%n/orvantis", "/opt/$HOME/orvantis", "/opt/a\\b/orvantis", "/opt/a'b/orvantis",
                             "/opt/a\nb/orvantis", "/opt/a\tb/orvantis", ""}) {
        EXPECT_FALSE(UnitFileCanName(path)) << path;
        EXPECT_FALSE(ServiceUnitText(kPlaybackServiceName, path, true)) << path;
    }
    EXPECT_TRUE(UnitFileCanName("/usr/lib/orvantis/orvantis"));
    // Non-ASCII letters in a path are accepted.
    EXPECT_TRUE(UnitFileCanName("/opt/Зентора/orvantis"));
    // A service name other than the two known ones yields no unit text, even with a good path.
    EXPECT_FALSE(ServiceUnitText("orvantis-other", "/opt/orvantis/orvantis", true));
}

// Dropping back-off removes exactly RestartSteps and RestartMaxDelaySec. RestartSec stays at 5,
// and every other key is identical.
TEST(ServiceUnits, WithoutBackOffOnlyTheBackOffKeysGo) {
    const std::string exe = "/opt/orvantis/orvantis";
    for (const char* service : {kPlaybackServiceName, kUpdateServiceName}) {
        auto withKeys = ParseUnit(*ServiceUnitText(service, exe, true));
        const auto without = ParseUnit(*ServiceUnitText(service, exe, false));
        EXPECT_EQ(without.count("Service.RestartSteps"), 0u) << service;
        EXPECT_EQ(without.count("Service.RestartMaxDelaySec"), 0u) << service;
        EXPECT_EQ(without.at("Service.RestartSec"), "5") << service;
        withKeys.erase("Service.RestartSteps");
        withKeys.erase("Service.RestartMaxDelaySec");
        EXPECT_EQ(without, withKeys) << service;
    }
}

// The major version is read from the leading digits. For example, "252.19-1~deb12u1" gives 252,
// while "v254", an empty string or a number too large to hold give none. Back-off is offered from
// major 254 on, and never when no major is found.
TEST(ServiceUnits, SystemdVersionText) {
    const struct {
        const char* text;
        std::optional<int> major;
        bool backoff;
    } cases[] = {
        {"252.19-1~deb12u1", 252, false}, {"253", 253, false},  {"254", 254, true},  {"255.4-1ubuntu8", 255, true},
        {"1000", 1000, true},             {"", std::nullopt, false}, {"v254", std::nullopt, false},
        {"9999999999", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemdMajorVersion(c.text), c.major) << c.text;
        EXPECT_EQ(SystemdHasRestartBackoff(c.text), c.backoff) << c.text;
    }
}

// The tmpfiles line makes /run/orvantis a directory with mode 2770, owned by root and the orvantis
// group.
TEST(ServiceUnits, TmpfilesEntryMakesTheSharedRunFolder) {
    EXPECT_NE(std::string(TmpfilesEntryText()).find("d /run/orvantis 2770 root orvantis -\n"), std::string::npos);
}


// The rule must name the manage-units action, the group, both units and the verbs start, stop and
// restart. The second loop makes sure it grants nothing broader.
TEST(ServiceUnits, PolkitRuleGrantsOnlyThePlayersUnitsAndVerbsToItsGroup) {
    const std::string rule(PolkitRulesText());
    for (const char* needed : {"\"org.freedesktop.systemd1.manage-units\"", "subject.isInGroup(\"orvantis\")",
                               "\"orvantis.service\"", "\"orvantis-updater.service\"", "\"start\"", "\"stop\"",
                               "\"restart\""}) {
        EXPECT_NE(rule.find(needed), std::string::npos) << needed;
    }
    // Enabling, masking or reloading stays the administrator's.
    for (const char* never : {"\"enable\"", "\"disable\"", "\"mask\"", "systemd1.reload-daemon", "manage-unit-files"}) {
        EXPECT_EQ(rule.find(never), std::string::npos) << never;
    }
}

}  // namespace
}  // namespace orv
