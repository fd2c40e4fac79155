// The install, remove, start and stop sequences of the two services against a scripted service
// manager, under the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/FakeServiceManager.h"
#include "helpers/ManualClock.h"
#include "install/ServiceInstall.h"
#include "install/ServiceUnits.h"

namespace orv {
namespace {

using platform::ServiceState;
using Activity = ServiceState::Activity;

// One absolute program path shared by every test. It passes UnitFileCanName, so units can be
// generated for it.
constexpr const char* kExe = "/opt/orvantis/orvantis";


// The fixture installs the manual clock as the process clock. Poll waits then advance fake time
// instantly, and Elapsed reports how many milliseconds the code chose to wait.
class ServiceInstallTest : public ::testing::Test {
protected:
    uint64_t Elapsed() const { return clock.TickMs() - startTick; }

    // The clock is declared first because members are built in declaration order, and scoped,
    // manager and startTick all read it.
    ManualClock clock;
    platform::ScopedClock scoped{clock};
    FakeServiceManager manager{clock};
    const uint64_t startTick = clock.TickMs();
    const std::string playback = kPlaybackServiceName;
    const std::string update = kUpdateServiceName;
};

// When both services are already registered and running, installing rewrites their unit files and
// enables them. It never stops or removes them, so playback is not interrupted.
TEST_F(ServiceInstallTest, InstallOverAHealthyRegistrationUpdatesItInPlace) {
    manager.Installed(playback, Activity::Running, false);
    manager.Installed(update, Activity::Running, false);

    ASSERT_TRUE(InstallAllServices(manager, kExe, true));

    for (const auto& name : {playback, update}) {
        const FakeService& s = manager.services[name];
        EXPECT_EQ(s.file, ServiceUnitText(name, kExe, true)) << name;
        EXPECT_TRUE(s.enabled) << name;
        EXPECT_EQ(s.activity, Activity::Running) << name << " keeps running";
        EXPECT_FALSE(manager.Called("Stop " + name));
        EXPECT_FALSE(manager.Called("Remove " + name));
    }
}

// Both autoStart values are tried, each on an empty manager. Both services are created and loaded,
// enabled exactly when autoStart is true, playback is written first, and no time is waited.
TEST_F(ServiceInstallTest, InstallWhenNeitherExistsCreatesBothWithTheStartType) {
    for (const bool autoStart : {true, false}) {
        FakeServiceManager fresh(clock);
        ASSERT_TRUE(InstallAllServices(fresh, kExe, autoStart));
        EXPECT_EQ(fresh.calls.front(), "Write " + playback) << "playback first";
        for (const auto& name : {playback, update}) {
            const FakeService& s = fresh.services[name];
            EXPECT_TRUE(s.file && s.loaded) << name;
            EXPECT_EQ(s.enabled, autoStart) << name;
        }
    }
    EXPECT_EQ(Elapsed(), 0u);
}

// The restart back-off keys are chosen from the manager's reported version: 254 and later get
// them, 253 and earlier or an unparsable version do not. For example, "256.7-arch1" has major 256
// and gets RestartSteps.
TEST_F(ServiceInstallTest, RestartBackOffOnlyForASystemdThatReadsIt) {
    const struct {
        const char* version;
        bool backoff;
    } cases[] = {{"252.19-1~deb12u1", false}, {"253", false}, {"254", true}, {"256.7-arch1", true}, {"", false}};
    for (const auto& c : cases) {
        FakeServiceManager fresh(clock);
        fresh.version = c.version;
        ASSERT_TRUE(InstallAllServices(fresh, kExe, true)) << c.version;
        for (const auto& name : {playback, update}) {
            const std::string& file = *fresh.services[name].file;
            EXPECT_EQ(file, ServiceUnitText(name, kExe, c.backoff)) << c.version << " " << name;
            EXPECT_EQ(file.find("RestartSteps=") != std::string::npos, c.backoff) << c.version << " " << name;
        }
    }
}

// A failed write of the playback unit makes the whole call false, but the update service is still
// loaded and enabled; one failure does not abort the pair.
TEST_F(ServiceInstallTest, FailedPlaybackInstallStillInstallsTheUpdateService) {
    manager.services[playback].writeFails = true;
    EXPECT_FALSE(InstallAllServices(manager, kExe, true));
    EXPECT_TRUE(manager.services[update].loaded);
    EXPECT_TRUE(manager.services[update].enabled);
}

// A masked unit is stopped, unmasked, rewritten and enabled. It is then left stopped, because
// starting it is the caller's job.
TEST_F(ServiceInstallTest, MaskedUnitIsStoppedClearedAndWrittenAgain) {
    FakeService& s = manager.Installed(playback, Activity::Running, true);
    s.masked = true;

    ASSERT_TRUE(InstallNamedService(manager, playback, kExe, true));

    EXPECT_FALSE(s.masked);
    EXPECT_TRUE(s.loaded && s.enabled);
    EXPECT_EQ(s.file, ServiceUnitText(playback, kExe, true));
    EXPECT_TRUE(manager.Called("Stop " + playback));
    EXPECT_EQ(s.activity, Activity::Stopped) << "the start is left to the caller";
}

// A unit file elsewhere keeps overriding the one written here. The write is tried once plus
// kServiceRecreateAttempts more times, with one poll wait between consecutive retries: N attempts
// give N+1 writes and N−1 waits.
TEST_F(ServiceInstallTest, UnitShadowedElsewhereFailsAfterTheRecreateAttempts) {
    manager.Installed(playback, Activity::Stopped, false).shadowedBy = "/run/systemd/system/orvantis.service";

    EXPECT_FALSE(InstallNamedService(manager, playback, kExe, false));
    EXPECT_EQ(manager.Count("Write " + playback), size_t(1 + kServiceRecreateAttempts));
    EXPECT_EQ(Elapsed(), (kServiceRecreateAttempts - 1) * kServicePollMs);
}

// A path containing '%' is refused before any manager call, so not even the first unit is written.
TEST_F(ServiceInstallTest, UnnameableProgramPathInstallsNothing) {
    EXPECT_FALSE(InstallAllServices(manager, "/opt/or%vantis/orvantis", true));
    EXPECT_TRUE(manager.calls.empty());
}

// The first call is false because neither unit exists. Once only the update unit exists, removal
// succeeds, drops its file, enable links and load, and never touches playback.
TEST_F(ServiceInstallTest, UninstallRemovesWhateverOfThePairExists) {
    EXPECT_FALSE(UninstallAllServices(manager)) << "neither exists";

    manager.Installed(update, Activity::Running, true);
    EXPECT_TRUE(UninstallAllServices(manager));
    const FakeService& s = manager.services[update];
    EXPECT_FALSE(s.file);
    EXPECT_FALSE(s.enabled) << "its links go with it";
    EXPECT_FALSE(s.loaded);
    EXPECT_TRUE(manager.Called("Stop " + update));
    EXPECT_FALSE(manager.Called("Remove " + playback));
    EXPECT_EQ(Elapsed(), 0u) << "the stop is not waited for";
}

// The update service is started before playback. When playback then fails, the result is false,
// but the update service is not rolled back.
TEST_F(ServiceInstallTest, StartFailsWhenOnlyTheUpdateServiceStartsAndLeavesItRunning) {
    manager.Installed(update, Activity::Stopped, true);
    manager.Installed(playback, Activity::Stopped, true).startFails = true;

    EXPECT_FALSE(StartInstalledServices(manager));
    EXPECT_EQ(manager.services[update].activity, Activity::Running);
    EXPECT_FALSE(manager.Called("Stop " + update));
    EXPECT_LT(std::find(manager.calls.begin(), manager.calls.end(), "Start " + update),
              std::find(manager.calls.begin(), manager.calls.end(), "Start " + playback));
}

// A service that is already running counts as started on the first check. No Start request is
// sent, which is why the failing start does not matter here.
TEST_F(ServiceInstallTest, StartOfARunningServiceSucceedsAtTheFirstCheckWithoutARequest) {
    manager.Installed(playback, Activity::Running, true).startFails = true;
    EXPECT_TRUE(StartNamedService(manager, playback));
    EXPECT_FALSE(manager.Called("Start " + playback));
    EXPECT_EQ(Elapsed(), 0u);
}

// This tests the edge of the start wait. Running at exactly kServiceStartWaitMs counts, one
// millisecond later does not, and nullopt becomes UINT64_MAX, which never runs.
TEST_F(ServiceInstallTest, StartWaitCountsACheckAtExactlyItsEnd) {
    struct Case {
        std::optional<uint64_t> runsAfterMs;
        bool started;
    };
    for (const Case& c : {Case{250, true}, Case{kServiceStartWaitMs, true}, Case{kServiceStartWaitMs + 1, false},
                          Case{std::nullopt, false}}) {
        FakeServiceManager fresh(clock);
        FakeService& s = fresh.Installed(playback, Activity::Stopped, true);
        s.runsAfterMs = c.runsAfterMs.value_or(UINT64_MAX);
        EXPECT_EQ(StartNamedService(fresh, playback), c.started) << c.runsAfterMs.value_or(0);
    }
    // An unknown service fails without any Start request being sent.
    EXPECT_FALSE(StartNamedService(manager, "absent"));
    EXPECT_FALSE(manager.Called("Start absent"));
}

// Turning autostart off and on changes only the playback unit's enabled state. The update unit
// keeps its own and receives no call at all. With no units installed, both the setter and the
// query give false.
TEST_F(ServiceInstallTest, AutoStartChangesOnlyThePlaybackService) {
    manager.Installed(playback, Activity::Running, true);
    manager.Installed(update, Activity::Running, true);

    ASSERT_TRUE(SetInstalledServiceAutoStart(manager, false));
    EXPECT_FALSE(IsInstalledServiceAutoStart(manager));
    EXPECT_TRUE(manager.services[update].enabled);
    ASSERT_TRUE(SetInstalledServiceAutoStart(manager, true));
    EXPECT_TRUE(IsInstalledServiceAutoStart(manager));
    EXPECT_FALSE(manager.CalledFor(update)) << manager.calls.back();

    FakeServiceManager none(clock);
    EXPECT_FALSE(SetInstalledServiceAutoStart(none, true));
    EXPECT_FALSE(IsInstalledServiceAutoStart(none));
}

// A service that never stops still yields true once the stop wait is over. The time spent lies
// between kServiceStopWaitMs and one poll beyond it.
TEST_F(ServiceInstallTest, StopOfAServiceThatNeverStopsGivesUpAfterTheStopWait) {
    manager.Installed(playback, Activity::Running, true).neverStops = true;

    EXPECT_TRUE(StopNamedService(manager, playback));
    EXPECT_GT(Elapsed(), kServiceStopWaitMs);
    EXPECT_LE(Elapsed(), kServiceStopWaitMs + kServicePollMs);
    EXPECT_FALSE(IsNamedServiceRunning(manager, playback));
}

// With nothing known, the result is false and no Stop is sent. With both known, playback is
// stopped before update, and neither stop is waited for.
TEST_F(ServiceInstallTest, StopIsTrueWhenEitherIsKnownAndStopsPlaybackFirst) {
    EXPECT_FALSE(StopInstalledServices(manager));
    EXPECT_FALSE(manager.Called("Stop " + playback)) << "an unknown service is not asked";

    manager.Installed(update, Activity::Running, true);
    manager.Installed(playback, Activity::Running, true);
    EXPECT_TRUE(StopInstalledServices(manager));
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"Stop " + playback, "Stop " + update}));
    EXPECT_FALSE(IsInstalledServiceRunning(manager));
    EXPECT_EQ(Elapsed(), 0u);
}

}  // namespace
}  // namespace orv
