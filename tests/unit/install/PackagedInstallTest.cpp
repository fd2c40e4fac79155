// A packaged player: the package's unit files decide, and the program then only changes start
// types and starts and stops, never writing or removing a unit file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/FakeServiceManager.h"
#include "helpers/ManualClock.h"
#include "helpers/TempDir.h"
#include "install/PackagedInstall.h"
#include "install/ServiceUnits.h"

namespace orv {
namespace {

using Activity = platform::ServiceState::Activity;

// A service counts as packaged only when both unit files are found as regular files across the two
// package folders, in either folder or split between them. A copy in the administrator's etc
// folder, a single unit, or a folder standing at a unit's name does not count.
TEST(ServicesArePackaged, BothUnitFilesInAPackageFolder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // under the fake root
        bool packaged;
    };
    const std::vector<Case> cases = {
        {"nothing installed", {}, false},
        {"a self-managed install",
         {"etc/systemd/system/orvantis.service", "etc/systemd/system/orvantis-updater.service"},
         false},
        {"only the playback unit", {"lib/systemd/system/orvantis.service"}, false},
        {"both in /lib", {"lib/systemd/system/orvantis.service", "lib/systemd/system/orvantis-updater.service"}, true},
        {"both in /usr/lib",
         {"usr/lib/systemd/system/orvantis.service", "usr/lib/systemd/system/orvantis-updater.service"},
         true},
        {"one in each",
         {"lib/systemd/system/orvantis.service", "usr/lib/systemd/system/orvantis-updater.service"},
         true},
        {"a folder at a unit's name",
         {"lib/systemd/system/orvantis.service/x", "lib/systemd/system/orvantis-updater.service"},
         false},
    };
    // Each case gets a fresh temporary root, so files from one case never leak into the next.
    for (const Case& c : cases) {
        test::TempDir root;
        // The unit files only have to exist; a bare section header is enough content.
        for (const auto& file : c.files) test::WriteFile(root / file, "[Service]\n");
        // The /usr/lib folder is passed before /lib; the "one in each" case shows that finding
        // each unit in a different folder still counts.
        EXPECT_EQ(ServicesArePackaged({root / "usr/lib/systemd/system", root / "lib/systemd/system"}), c.packaged)
            << c.what;
    }
}

class PackagedServicesTest : public ::testing::Test {
protected:
    // Walks every call the fake manager recorded. rfind(prefix, 0) returns 0 only when the call
    // starts with that prefix, so any recorded "Write …" or "Remove …" fails the test and prints
    // the offending call.
    void ExpectNoUnitFileTouched() const {
        for (const auto& call : manager.calls) {
            EXPECT_NE(call.rfind("Write ", 0), 0u) << call;
            EXPECT_NE(call.rfind("Remove ", 0), 0u) << call;
        }
    }

    ManualClock clock;
    // Declared after the clock and before the manager, so the manual clock is installed before the
    // fake is built and is uninstalled after it is gone.
    platform::ScopedClock scoped{clock};
    FakeServiceManager manager{clock};
    // Copied from the shared constants so that call strings such as "Unmask " + update can be
    // built from them.
    const std::string playback = kPlaybackServiceName;
    const std::string update = kUpdateServiceName;
};

TEST_F(PackagedServicesTest, StartTypeOfBothWithoutWritingAUnit) {
    // Both services start disabled. Only the update service is masked, so only it may be unmasked.
    manager.Packaged(playback, Activity::Running, false);
    // Packaged returns the fake's record by reference, so the mask is set in place.
    manager.Packaged(update, Activity::Running, false).masked = true;
    EXPECT_TRUE(SetPackagedStartType(manager, true));
    EXPECT_TRUE(manager.services[playback].enabled);
    EXPECT_TRUE(manager.services[update].enabled);
    EXPECT_TRUE(manager.Called("Unmask " + update));
    EXPECT_FALSE(manager.Called("Unmask " + playback));

    // Turning the start type off again must not unmask or touch anything, only disable.
    EXPECT_TRUE(SetPackagedStartType(manager, false));
    EXPECT_FALSE(manager.services[playback].enabled);
    EXPECT_FALSE(manager.services[update].enabled);
    ExpectNoUnitFileTouched();
}

// Turning off leaves a unit the administrator masked as it is: only turning on lifts a mask.
TEST_F(PackagedServicesTest, TurningOffKeepsAMask) {
    // The masked playback unit is already stopped, and the update unit runs enabled. Stopping and
    // disabling both must still report success.
    manager.Packaged(playback, Activity::Stopped, false).masked = true;
    manager.Packaged(update, Activity::Running, true);
    EXPECT_TRUE(StopAndDisablePackagedServices(manager));
    EXPECT_FALSE(manager.Called("Unmask " + playback));
    EXPECT_TRUE(manager.services[playback].masked);
    EXPECT_FALSE(manager.services[update].enabled);
}

// With both enabled and running, turning auto start off disables playback only.
TEST_F(PackagedServicesTest, AutoStartChangesOnlyThePlaybackService) {
    manager.Packaged(playback, Activity::Running, true);
    manager.Packaged(update, Activity::Running, true);
    EXPECT_TRUE(SetPackagedAutoStart(manager, false));
    EXPECT_FALSE(manager.services[playback].enabled);
    EXPECT_TRUE(manager.services[update].enabled);
    // The manager must have no call at all naming the update service, not even a query.
    EXPECT_FALSE(manager.CalledFor(update));
    ExpectNoUnitFileTouched();
}

TEST_F(PackagedServicesTest, UninstallStopsAndDisablesAndLeavesTheUnits) {
    manager.Packaged(playback, Activity::Running, true);
    manager.Packaged(update, Activity::Running, true);
    // Each service must end stopped and disabled, must keep a non-empty shadowedBy in the fake,
    // and must have no unit file written or removed.
    EXPECT_TRUE(StopAndDisablePackagedServices(manager));
    for (const auto& name : {playback, update}) {
        EXPECT_EQ(manager.services[name].activity, Activity::Stopped) << name;
        EXPECT_FALSE(manager.services[name].enabled) << name;
        EXPECT_FALSE(manager.services[name].shadowedBy.empty()) << name;
    }
    ExpectNoUnitFileTouched();
}

// Only the playback service is registered, so the unknown update service makes the whole call
// return false.
TEST_F(PackagedServicesTest, AServiceTheManagerDoesNotKnowFails) {
    manager.Packaged(playback, Activity::Stopped, false);
    EXPECT_FALSE(SetPackagedStartType(manager, true));
    // A failure on one service does not stop the attempt on the other, so playback is still
    // enabled.
    EXPECT_TRUE(manager.services[playback].enabled);  // the other is still attempted
    ExpectNoUnitFileTouched();
}

TEST_F(PackagedServicesTest, OnlyAUnitFileOfOursInTheAdministratorsFolderShadowsThePackage) {
    // Playback has a unit in the administrator's folder. The update unit is packaged and masked,
    // and the mask alone does not make it shadowing, so exactly one path comes back.
    manager.Installed(playback, Activity::Running, true);
    manager.Packaged(update, Activity::Running, true).masked = true;
    EXPECT_EQ(ShadowingUnitFiles(manager), std::vector<std::string>{manager.UnitFilePath(playback)});
}

}  // namespace
}  // namespace orv
