// The playback service's supervision cycle under the manual clock, with a scripted session,
// launcher and agent; the signal files (progress tick, UI stop, UI alive, agent stop flag) are
// real files in a temporary data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/ManualClock.h"
#include "helpers/TempDir.h"
#include "install/PlaybackSupervisor.h"
#include "platform/AgentStopFlag.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "server/UpdateStatus.h"
#include "status/AgentProgress.h"
#include "status/ProcessSignals.h"

namespace orv {
namespace {

// Signed-in readings in the form lookup result, user id and name. kNobody stands for no session at
// all. kUnreadable stands for a session whose user could not be read, which the session tests
// expect to leave a running agent alone.
const SignedInUser kShop{platform::SessionLookup::Found, 1000, "shop"};
const SignedInUser kCashier{platform::SessionLookup::Found, 1001, "cashier"};
const SignedInUser kNobody{platform::SessionLookup::NoSession, 0, ""};
const SignedInUser kUnreadable{platform::SessionLookup::NoUser, 0, ""};

// How a scripted agent behaves.
struct AgentScript {
    // Unset means the agent never ends without being stopped or terminated.
    std::optional<uint64_t> endsAfterMs;     // ends by itself this long after its launch
    std::optional<uint64_t> obeysStopAfterMs = 1000;  // ends this long after the stop flag is set; nullopt: never
    bool writesProgress = true;              // proves progress at every wait
    int exitCode = 0;                        // when it ends by itself
};

class ScriptedHost;

// Works out when it ends from its script, from the agent stop flag on disk and from Terminate.
// Each wait moves the shared manual clock through the host, so time passes only while the
// supervisor waits.
class ScriptedAgent final : public SupervisedAgent {
public:
    ScriptedAgent(ScriptedHost& host, AgentScript script);
    Wake WaitAgentOrServiceStop(uint64_t ms) override;
    bool WaitEnded(uint64_t ms) override;
    void Terminate(int exitCode) override;
    // Gives an exit code only to an agent that ended by itself. A terminated or still running
    // agent gives none.
    std::optional<int> ExitCode() const override { return endedByItself_ ? std::optional<int>(script_.exitCode) : std::nullopt; }

private:
    // When the agent ends, as far as is known now.
    std::optional<uint64_t> EndTick();

    ScriptedHost& host_;
    AgentScript script_;
    // Taken from the host clock at construction, which is the moment of launch.
    uint64_t launchTick_;
    // Set once, at the first EndTick that finds the flag set.
    std::optional<uint64_t> stopSeenTick_;
    // After Terminate the agent counts as ended at this tick.
    std::optional<uint64_t> terminatedTick_;
    bool endedByItself_ = false;
};

// Plays the service's host on the manual clock. Waits never sleep. They advance the clock to the
// next due event and run the scripted actions that fall on the way, so one Run covers minutes of
// service time at once.
class ScriptedHost final : public SupervisorHost {
public:
    ScriptedHost(ManualClock& clock, const AppConfig& config) : clock(clock), config(config) {}

    // Moves time to `tick`, doing the scripted actions due on the way.
    void AdvanceTo(uint64_t tick) {
        // Actions may be pushed at any time, including from inside other actions, so they are
        // re-sorted by due tick on every advance.
        std::sort(actions.begin(), actions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        while (!actions.empty() && actions.front().first <= tick) {
            // The pair is copied out before it is erased, so the action can still run after its
            // slot in the vector is gone.
            const auto [due, action] = actions.front();
            actions.erase(actions.begin());
            // The clock reaches the action's tick before the action runs, so what it writes
            // carries that time. An overdue action runs at the current tick, and the clock never
            // moves backwards.
            if (due > clock.TickMs()) clock.Advance(due - clock.TickMs());
            action();
        }
        if (tick > clock.TickMs()) clock.Advance(tick - clock.TickMs());
    }

    // Ends early at the service stop when it falls inside the window. Example: at 5 s, a 6 s wait
    // with the stop at 8 s moves to 8 s and returns true. A stop already in the past returns at
    // once without moving the clock.
    bool WaitServiceStop(uint64_t ms) override {
        const uint64_t now = clock.TickMs();
        if (serviceStopTick && *serviceStopTick <= now + ms) {
            AdvanceTo(std::max(now, *serviceStopTick));
            return true;
        }
        AdvanceTo(now + ms);
        return false;
    }
    // Remembers the reading, so the next user launch is labelled with whoever was found last.
    SignedInUser FindUser() override {
        lastFound = user;
        return user;
    }
    std::unique_ptr<SupervisedAgent> LaunchAgent(int& error) override {
        if (launchFails) {
            // The supervisor is expected to log this code in its "CreateProcessAsUser failed"
            // line.
            error = 13;
            return nullptr;
        }
        return Launched(lastFound.name);
    }
    std::unique_ptr<SupervisedAgent> LaunchHeadlessAgent(int& error) override {
        if (headlessFails) {
            // Only failing tries are recorded here; successful ones go through Launched.
            headlessTries.push_back(clock.TickMs());
            error = ENOENT;
            return nullptr;
        }
        return Launched("(headless)");
    }
    // The nth launch takes scripts[n-1]. Past the end of scripts it gets the default agent, which
    // never ends by itself, obeys a stop after 1 s and writes progress.
    std::unique_ptr<SupervisedAgent> Launched(const std::string& owner) {
        agentLaunches.push_back(clock.TickMs());
        launchedFor.push_back(owner);
        const AgentScript script = agentLaunches.size() <= scripts.size() ? scripts[agentLaunches.size() - 1]
                                                                         : AgentScript{};
        return std::make_unique<ScriptedAgent>(*this, script);
    }
    // Always succeeds and only records the tick.
    bool LaunchWindow() override {
        windowLaunches.push_back(clock.TickMs());
        return true;
    }

    ManualClock& clock;
    const AppConfig& config;
    // The absolute tick of the service stop. Run refuses to start without one.
    std::optional<uint64_t> serviceStopTick;
    SignedInUser user = kShop;  // who FindUser finds from now on
    SignedInUser lastFound;
    bool launchFails = false;
    bool headlessFails = false;  // as on a machine without the headless agent's user
    std::vector<uint64_t> headlessTries;  // the failed ones
    std::vector<AgentScript> scripts;  // for the first agents; later ones get the default
    std::vector<uint64_t> agentLaunches;
    std::vector<std::string> launchedFor;  // the user FindUser found last, per launch
    std::vector<uint64_t> windowLaunches;
    // The exit codes passed to Terminate, one per terminated agent.
    std::vector<int> terminations;
    std::vector<uint64_t> stopsSeen;  // when an agent first found its stop flag set
    std::vector<std::pair<uint64_t, std::function<void()>>> actions;  // at a tick, in order
};

ScriptedAgent::ScriptedAgent(ScriptedHost& host, AgentScript script)
    : host_(host), script_(script), launchTick_(host.clock.TickMs()) {}

// Takes the earliest of the natural end, the flag-seen tick plus the obey delay, and the
// termination tick. Example: launched at 1 s with endsAfterMs 30000, the flag seen at 20 s and
// obeysStopAfterMs 1000 gives min(31 s, 21 s) = 21 s. The flag is only read when a wait calls
// this, so a flag set during a wait is noticed at the next wait.
std::optional<uint64_t> ScriptedAgent::EndTick() {
    std::optional<uint64_t> end;
    const auto earliest = [&](uint64_t t) { end = end ? std::min(*end, t) : t; };
    if (script_.endsAfterMs) earliest(launchTick_ + *script_.endsAfterMs);
    if (!stopSeenTick_ && platform::AgentStopFlag(AgentStopPath(host_.config)).IsSet()) {
        stopSeenTick_ = host_.clock.TickMs();
        host_.stopsSeen.push_back(*stopSeenTick_);
    }
    if (stopSeenTick_ && script_.obeysStopAfterMs) earliest(*stopSeenTick_ + *script_.obeysStopAfterMs);
    if (terminatedTick_) earliest(*terminatedTick_);
    return end;
}

// Wakes at the earliest of the deadline, the agent's end and the service stop. When the agent ends
// at the same tick as the service stop, the end wins.
SupervisedAgent::Wake ScriptedAgent::WaitAgentOrServiceStop(uint64_t ms) {
    const uint64_t now = host_.clock.TickMs();
    const std::optional<uint64_t> end = EndTick();
    const std::optional<uint64_t> stop = host_.serviceStopTick;
    const uint64_t deadline = now + ms;
    const uint64_t wake = std::min({deadline, end.value_or(deadline), stop.value_or(deadline)});
    // The progress tick is written before the clock moves, with the wake tick as its value. So the
    // supervisor sees fresh progress right after each wait.
    if (script_.writesProgress) {
        // A playing agent rewrites its tick every few seconds.
        const uint64_t tick = wake;
        // The file holds the 64-bit tick as 8 raw bytes in the host's byte order.
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &tick, 8);
        test::WriteFile(AgentProgressPath(host_.config.log_dir), bytes);
    }
    host_.AdvanceTo(wake);
    if (end && *end <= wake) {
        // Set false when the end came from Terminate, so ExitCode then reports nothing.
        endedByItself_ = !terminatedTick_;
        return Wake::AgentEnded;
    }
    if (stop && *stop <= wake) return Wake::ServiceStop;
    return Wake::TimedOut;
}

// Used after a stop request or a termination. Example: stop flag seen at 20 s and obeying after 2
// s, WaitEnded(15000) returns true at 22 s. An agent that never obeys runs the clock to 35 s and
// returns false. After Terminate the end is the current tick, so the next call returns true
// without moving the clock.
bool ScriptedAgent::WaitEnded(uint64_t ms) {
    const uint64_t now = host_.clock.TickMs();
    const std::optional<uint64_t> end = EndTick();
    if (end && *end <= now + ms) {
        host_.AdvanceTo(std::max(now, *end));
        return true;
    }
    host_.AdvanceTo(now + ms);
    return false;
}

void ScriptedAgent::Terminate(int exitCode) {
    host_.terminations.push_back(exitCode);
    terminatedTick_ = host_.clock.TickMs();
}

class PlaybackSupervisorTest : public ::testing::Test {
protected:
    // All signal files, the probation file and the log live under a fresh temporary folder. The
    // updates folder is made owner-only, and the logger writes into the log folder.
    void SetUp() override {
        config.data_dir = dir.path();
        config.cache_dir = dir / "cache";
        config.log_dir = dir / "logs";
        platform::MakeDirectory(config.cache_dir);
        platform::MakeDirectory(config.log_dir);
        platform::MakeOwnerOnlyDirectory(config.UpdatesDir());
        Logger::Init(config.log_dir);
    }
    // Resetting the logger lets the next test's SetUp start it again on its own folder.
    void TearDown() override { Logger::Reset(); }

    // A case of a table: a fresh log and record of what the host saw, and the first agent's script.
    void NextCase(const AgentScript& firstAgent) {
        platform::RemoveFile(CombinePath(config.log_dir, kLogFileName));
        host.agentLaunches.clear();
        host.launchedFor.clear();
        host.terminations.clear();
        host.stopsSeen.clear();
        host.scripts = {firstAgent};
    }

    void Run() {
        // In these scripts the supervisor's loop ends only through a service stop.
        ASSERT_TRUE(host.serviceStopTick) << "a test ends with a service stop";
        start = clock.TickMs();
        // Each Run builds a new supervisor, so none of its in-memory state carries over. Files on
        // disk, such as flags, probation and status, do carry over.
        PlaybackSupervisor(config, host).Run();
    }
    std::string Log() const { return test::ReadFileText(CombinePath(config.log_dir, kLogFileName)); }
    size_t Count(const std::string& line) const {
        const std::string log = Log();
        size_t n = 0;
        // Searching again from at + 1 counts every occurrence of the line in the log.
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    // Ticks relative to the start of Run.
    std::vector<uint64_t> Since(const std::vector<uint64_t>& ticks) const {
        std::vector<uint64_t> out;
        // Ticks recorded before start would wrap around, since these values are unsigned.
        for (uint64_t t : ticks) out.push_back(t - start);
        return out;
    }

    test::TempDir dir;
    ManualClock clock{platform::DateTime{2026, 12, 14, 9, 0, 0, 0}};
    platform::ScopedClock installed{clock};
    AppConfig config;
    // The host holds references to the clock and config, so it must be declared after both.
    ScriptedHost host{clock, config};
    uint64_t start = 0;
};

TEST_F(PlaybackSupervisorTest, ServiceStopGivesTheAgentFifteenSecondsThenEndsIt) {
    const struct {
        const char* name;
        std::optional<uint64_t> obeysAfterMs;
        std::vector<int> terminations;
        // Obeying 2 s after the stop at 20 s ends at 22 s. An agent that ignores it runs out the
        // 15 s wait to 35 s and is terminated with 0.
        uint64_t endsAtMs;  // when Run returns, after the stop at 20 s (a killed agent ends at once)
    } cases[] = {
        {"agent obeys", 2000, {}, 22000},
        {"agent ignores the stop", std::nullopt, {0}, 35000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase(AgentScript{std::nullopt, c.obeysAfterMs, true});
        host.serviceStopTick = clock.TickMs() + 20000;
        Run();
        // The first agent starts after the supervisor's first idle second.
        EXPECT_EQ(Since(host.agentLaunches), std::vector<uint64_t>{1000});
        EXPECT_EQ(host.terminations, c.terminations);
        EXPECT_EQ(clock.TickMs() - start, c.endsAtMs);
        EXPECT_EQ(Count("Service supervisor stopped"), 1u);
        EXPECT_EQ(Count("User audio agent did not stop in time, terminating"), c.terminations.size());
        EXPECT_EQ(Count("User audio agent stopped, restarting"), 0u);
    }
}

TEST_F(PlaybackSupervisorTest, AgentEndingByItselfIsStartedAgainWithinASecond) {
    // The first agent ends at 31 s and the next starts at 32 s. The second ends at 32 + 45 = 77 s
    // and the third, a default agent, starts at 78 s and lasts until the stop at 100 s.
    host.scripts = {AgentScript{30000, 1000, true}, AgentScript{45000, 1000, true}};
    host.serviceStopTick = clock.TickMs() + 100000;
    Run();
    // Launched after the first idle second, again a second after each end.
    EXPECT_EQ(Since(host.agentLaunches), (std::vector<uint64_t>{1000, 32000, 78000}));
    EXPECT_EQ(Count("User audio agent started"), 3u);
    EXPECT_EQ(Count("User audio agent stopped, restarting"), 2u);
    EXPECT_TRUE(host.terminations.empty());
}

TEST_F(PlaybackSupervisorTest, AgentEndsCountAgainstAProgramOnProbationOnly) {
    const std::string probation = CombinePath(config.UpdatesDir(), "probation.ini");
    // The same two ends happen in both rounds; only whether a probation file exists changes.
    for (const bool onProbation : {false, true}) {
        SCOPED_TRACE(onProbation);
        NextCase(AgentScript{30000, 1000, true});
        host.scripts.push_back(AgentScript{45000, 1000, true});
        platform::RemoveFile(probation);
        if (onProbation) platform::IniWriteSection(probation, "probation", {{"version", "0.2.36"}, {"agent_failures", "0"}});
        host.serviceStopTick = clock.TickMs() + 100000;
        Run();
        // Both ends add a failure to an existing probation record.
        if (onProbation) EXPECT_EQ(platform::IniReadInt(probation, "probation", "agent_failures", -1), 2);
        else EXPECT_FALSE(platform::LinkStat(probation)) << "no probation file is made";
    }
}

// An agent that gave up on a silent output asks for a fresh one: no failure of the program.
TEST_F(PlaybackSupervisorTest, AgentGivingUpOnASilentOutputIsStartedAfreshWithoutCountingAsAFailure) {
    const std::string probation = CombinePath(config.UpdatesDir(), "probation.ini");
    // The program is put on probation with no failures so far.
    platform::IniWriteSection(probation, "probation", {{"version", "0.2.36"}, {"agent_failures", "0"}});
    AgentScript gaveUp{30000, 1000, true};
    gaveUp.exitCode = kAgentExitOutputGaveUp;
    host.scripts = {gaveUp, AgentScript{45000, 1000, true}};
    host.serviceStopTick = clock.TickMs() + 100000;
    Run();
    EXPECT_EQ(Since(host.agentLaunches), (std::vector<uint64_t>{1000, 32000, 78000}));
    EXPECT_EQ(Count("Audio agent ended on a silent output it could not repair; starting a fresh one"), 1u);
    EXPECT_EQ(Count("User audio agent stopped, restarting"), 1u) << "the second end only";
    // The first end, at 31 s, gave up on a silent output and is not counted. Only the second end,
    // at 77 s, counts, so the tally is 1.
    EXPECT_EQ(platform::IniReadInt(probation, "probation", "agent_failures", -1), 1);
}

TEST_F(PlaybackSupervisorTest, HungAgentIsStoppedThenTerminatedWithOneAndStartedAgain) {
    // The agent never ends, never obeys a stop and writes no progress.
    host.scripts = {AgentScript{std::nullopt, std::nullopt, false}};
    host.serviceStopTick = clock.TickMs() + 200000;
    Run();
    // Judged at the first 5-second poll past 180 s after its launch at 1 s: 186 s; terminated 5 s
    // later; the next one starts a second after that.
    ASSERT_EQ(host.agentLaunches.size(), 2u);
    // A stop request at 186 s goes unheeded for 5 s, so the agent is terminated at 191 s and the
    // next one starts at 192 s.
    EXPECT_EQ(Since(host.agentLaunches)[1], 186000u + 5000u + 1000u);
    // A hung agent is terminated with 1, while an agent that ignores a service stop or UI stop
    // gets 0.
    EXPECT_EQ(host.terminations, std::vector<int>{1});
    EXPECT_EQ(Count("Audio agent made no progress for 180 seconds; restarting hung agent"), 1u);
    EXPECT_EQ(Count("User audio agent stopped, restarting"), 1u);
}

TEST_F(PlaybackSupervisorTest, UiStopFileAtStartStartsNothingUntilItGoes) {
    // The UI stop request is in place before Run, so the supervisor starts neither an agent nor a
    // window.
    MarkUiStopRequested(config.cache_dir);
    const platform::AgentStopFlag flag(AgentStopPath(config));
    host.serviceStopTick = clock.TickMs() + 30000;
    Run();
    EXPECT_TRUE(host.agentLaunches.empty());
    EXPECT_TRUE(host.windowLaunches.empty());
    EXPECT_TRUE(flag.IsSet()) << "an agent started by other means is asked to stop too";

    // With the request gone, the agent and the window both start at 1 s. The agent first finds the
    // flag set when the service stop at 3 s sets it, which shows the stale flag was cleared before
    // the launch.
    ClearUiStopRequested(config.cache_dir);
    host.serviceStopTick = clock.TickMs() + 3000;
    Run();
    EXPECT_EQ(Since(host.agentLaunches), std::vector<uint64_t>{1000});
    EXPECT_EQ(Since(host.windowLaunches), std::vector<uint64_t>{1000});
    EXPECT_EQ(Since(host.stopsSeen), std::vector<uint64_t>{3000}) << "reset before the launch, set by the stop";
}

TEST_F(PlaybackSupervisorTest, UiStopFileDuringPlaybackIsNoticedWithinTwentySeconds) {
    const struct {
        const char* name;
        std::optional<uint64_t> obeysAfterMs;
        std::vector<int> terminations;
    } cases[] = {
        {"agent obeys", 500, {}},
        {"agent ignores the stop", std::nullopt, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An agent that obeys ends 0.5 s after 36 s. One that ignores the stop is terminated with
        // 0 after the 15 s wait.
        NextCase(AgentScript{std::nullopt, c.obeysAfterMs, true});
        const uint64_t t0 = clock.TickMs();
        // The operator stops playback 33 s in, just after a check (polls at 6, 11, 16 ... s;
        // checks at 6, 21, 36 s): the next check, 3 s later, sees it.
        host.actions.push_back({t0 + 33000, [&] { MarkUiStopRequested(config.cache_dir); }});
        host.serviceStopTick = t0 + 90000;
        Run();
        EXPECT_EQ(Since(host.agentLaunches), std::vector<uint64_t>{1000}) << "none while the file is there";
        EXPECT_EQ(host.terminations, c.terminations);
        EXPECT_EQ(Since(host.stopsSeen), std::vector<uint64_t>{36000});
        EXPECT_EQ(Count("Operator requested playback stop from UI"), 1u);
        EXPECT_EQ(Count("User audio agent did not stop after UI exit, terminating"), c.terminations.size());
        // The request is removed so that the next case, and its first launch, start clean.
        ClearUiStopRequested(config.cache_dir);
    }
}

TEST_F(PlaybackSupervisorTest, AgentFollowsTheSignedInUserFromPollToPoll) {
    // The agent starts at 1 s for shop; it is polled at 6, 11, 16 ... s. Whoever is signed in
    // changes at the ticks given (from the case's start); the service stops at 58 s.
    const struct {
        // Trace of the first case: the user leaves at 29 s. The poll at 31 s finds nobody and sets
        // the stop flag, and the agent ends at 32 s. In the third case the agent ends at 22 s and
        // idle cycles follow at 23, 29, 35 and 41 s; the one at 41 s finds the cashier.
        const char* name;
        std::vector<std::pair<uint64_t, SignedInUser>> readings;
        std::optional<uint64_t> obeysAfterMs;
        std::vector<uint64_t> launches;
        std::vector<std::string> launchedFor;
        std::vector<uint64_t> stopsSeen;
        std::vector<int> terminations;
        const char* line;  // logged once
    } cases[] = {
        {"logout: stopped at the next poll, none started while nobody is signed in",
         {{29000, kNobody}},
         1000,
         {1000},
         {"shop"},
         {31000},
         {},
         "Session of user shop ended, stopping its audio agent"},
        {"a second user's login: stopped at the next poll, the new user's agent a second after it ended",
         {{29000, kCashier}},
         1000,
         {1000, 33000},
         {"shop", "cashier"},
         {31000},
         {},
         "Signed-in user changed from shop to cashier, stopping the audio agent of shop"},
        {"logout, then another user: the new user's agent at the first cycle that finds them",
         {{19000, kNobody}, {38000, kCashier}},
         1000,
         {1000, 41000},
         {"shop", "cashier"},
         {21000},
         {},
         "Session of user shop ended, stopping its audio agent"},
        {"an agent that does not give way is ended after fifteen seconds",
         {{29000, kCashier}},
         std::nullopt,
         {1000, 47000},
         {"shop", "cashier"},
         {31000},
         {0},
         "Audio agent did not give way to the session change, terminating"},
        {"the same user signed in again keeps the agent",
         {{29000, kShop}},
         1000,
         {1000},
         {"shop"},
         {},
         {},
         "User audio agent started"},
        {"a session whose user cannot be read keeps the agent",
         {{29000, kUnreadable}},
         1000,
         {1000},
         {"shop"},
         {},
         {},
         "User audio agent started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase(AgentScript{std::nullopt, c.obeysAfterMs, true});
        host.user = kShop;
        const uint64_t t0 = clock.TickMs();
        // The init-capture copies the reading into the action, so each action keeps its own user.
        for (const auto& [at, who] : c.readings) host.actions.push_back({t0 + at, [&, who = who] { host.user = who; }});
        host.serviceStopTick = t0 + 58000;
        Run();
        EXPECT_EQ(Since(host.agentLaunches), c.launches);
        EXPECT_EQ(host.launchedFor, c.launchedFor);
        // The stop that ends the service is seen by the last agent too.
        std::vector<uint64_t> stops = Since(host.stopsSeen);
        // Drops the tick at which the last agent saw the service's own stop at 58 s, leaving only
        // session-driven stops.
        if (!stops.empty() && stops.back() == 58000) stops.pop_back();
        EXPECT_EQ(stops, c.stopsSeen);
        EXPECT_EQ(host.terminations, c.terminations);
        EXPECT_EQ(Count(c.line), 1u);
        EXPECT_EQ(Count("User audio agent stopped, restarting"), 0u) << "a session change is no failure";
        // A session change must not create a probation record either.
        EXPECT_FALSE(platform::LinkStat(CombinePath(config.UpdatesDir(), "probation.ini")));
    }
}

TEST_F(PlaybackSupervisorTest, HeadlessAgentPlaysWhileNobodyHasBeenSignedInForThirtySeconds) {
    // Cycles run at 1, 7, 13 ... s while no agent runs; an agent is polled every 5 s from its
    // launch. Whoever is signed in changes at the ticks given; the service stops at 60 s.
    const struct {
        // Second case: the headless agent starts at 31 s and is polled at 36, 41 and 46 s. It
        // gives way at 46 s, ends at 47 s, and shop's agent starts at 48 s. Third case: the
        // session ends and is noticed at 21 s; 30 s later is 51 s, so the idle cycle at 53 s
        // starts the headless agent.
        const char* name;
        SignedInUser first;
        std::vector<std::pair<uint64_t, SignedInUser>> readings;
        std::optional<uint64_t> firstEndsAfterMs;
        std::vector<uint64_t> launches;
        std::vector<std::string> launchedFor;
        std::vector<uint64_t> stopsSeen;
        // How many times the supervisor is expected to log that nobody has a console session.
        size_t noSessionLines;
        const char* line;  // logged once
    } cases[] = {
        {"nobody signs in: at the first cycle 30 s after the start",
         kNobody,
         {},
         std::nullopt,
         {31000},
         {"(headless)"},
         {},
         1,
         "Nobody signed in for 30 seconds; headless audio agent started as system user orvantis"},
        {"a user signs in: the headless agent gives way at its next poll, the user's agent follows",
         kNobody,
         {{44000, kShop}},
         std::nullopt,
         {31000, 48000},
         {"(headless)", "shop"},
         {46000},
         1,
         "User shop signed in, the headless audio agent gives way"},
        {"the last session ended: 30 s after that",
         kShop,
         {{19000, kNobody}},
         std::nullopt,
         {1000, 53000},
         {"shop", "(headless)"},
         {21000},
         1,
         "Session of user shop ended, stopping its audio agent"},
        {"a user signs in within 30 s: no headless agent",
         kNobody,
         {{20000, kShop}},
         std::nullopt,
         {25000},
         {"shop"},
         {},
         1,
         "User audio agent started"},
        {"the headless agent ends by itself: a new one a second later",
         kNobody,
         {},
         10000,
         {31000, 42000},
         {"(headless)", "(headless)"},
         {},
         2,
         "Headless audio agent stopped, restarting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase(AgentScript{c.firstEndsAfterMs, 1000, true});
        host.user = c.first;
        const uint64_t t0 = clock.TickMs();
        // The clock keeps running from the previous case, so the readings are scheduled relative
        // to t0.
        for (const auto& [at, who] : c.readings) host.actions.push_back({t0 + at, [&, who = who] { host.user = who; }});
        host.serviceStopTick = t0 + 60000;
        Run();
        EXPECT_EQ(Since(host.agentLaunches), c.launches);
        EXPECT_EQ(host.launchedFor, c.launchedFor);
        std::vector<uint64_t> stops = Since(host.stopsSeen);
        if (!stops.empty() && stops.back() == 60000) stops.pop_back();  // the service's own stop
        EXPECT_EQ(stops, c.stopsSeen);
        EXPECT_EQ(Count(c.line), 1u);
        EXPECT_EQ(Count("No active console session, waiting for user logon"), c.noSessionLines);
    }
}

TEST_F(PlaybackSupervisorTest, HeadlessAgentThatCannotStartIsLoggedOnceAndTriedAgainAMinuteLater) {
    host.user = kNobody;
    host.headlessFails = true;
    host.serviceStopTick = clock.TickMs() + 150000;
    Run();
    // The first try comes 30 s after the start and the next one 60 s later; a try at 151 s would
    // fall after the stop at 150 s.
    EXPECT_EQ(Since(host.headlessTries), (std::vector<uint64_t>{31000, 91000}));
    EXPECT_EQ(Count("Headless audio agent cannot start: the machine has no system user orvantis"), 1u);
    EXPECT_TRUE(host.agentLaunches.empty());
}

// A folder put at the agent stop flag (its folder is shared with the group) is no stop request:
// one agent plays on, with no restart every second; the service removes the folder before the
// launch and says so once. One put there while the agent plays is replaced by the service's stop.
TEST_F(PlaybackSupervisorTest, FolderAtTheStopFlagStopsNoAgent) {
    const std::string flag = AgentStopPath(config);
    const struct {
        const char* name;
        uint64_t plantedAtMs;  // after the start of Run
        size_t reports;
    } cases[] = {
        {"there before the launch", 0, 1},
        {"put there while the agent plays", 20000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase(AgentScript{});
        const uint64_t t0 = clock.TickMs();
        // Writes a file inside a folder at the flag's path, so the flag's name is taken by a
        // folder rather than a file.
        const auto plant = [&] { test::WriteFile(flag + "/inside/file", "x"); };
        if (c.plantedAtMs == 0) plant();
        else host.actions.push_back({t0 + c.plantedAtMs, plant});
        host.serviceStopTick = t0 + 60000;
        Run();
        EXPECT_EQ(Since(host.agentLaunches), std::vector<uint64_t>{1000});
        // An earlier tick here would mean the agent read the folder as a set flag.
        EXPECT_EQ(Since(host.stopsSeen), std::vector<uint64_t>{60000}) << "only the service's stop";
        EXPECT_EQ(Count("User audio agent stopped, restarting"), 0u);
        EXPECT_EQ(Count("Removed what was put in place of the agent stop flag " + flag), c.reports);
        // After the service stop, the path must hold a regular file again, written by the service.
        EXPECT_TRUE(platform::LinkStat(flag)->isRegular) << "the service's stop request";
        // Removed so that the next case's agent does not start with the flag set.
        platform::RemoveFile(flag);
    }
}

TEST_F(PlaybackSupervisorTest, AgentThatCannotBeStartedIsTriedAgainEveryCycle) {
    host.launchFails = true;
    // Idle cycles at 1 s and 7 s each try a launch; the next cycle would fall at the 13 s stop,
    // which ends the wait first.
    host.serviceStopTick = clock.TickMs() + 13000;
    Run();
    EXPECT_EQ(Count("CreateProcessAsUser failed, error=13"), 2u);  // at 1 s and 7 s
}

TEST_F(PlaybackSupervisorTest, WindowWatchdogLaunchesAtMostOnceAMinuteWhileNoUserIsFound) {
    host.user = kNobody;
    host.headlessFails = true;  // no headless agent either: the cycle runs on
    // Failed headless tries keep the supervisor in its idle cycle for the whole 150 s.
    host.serviceStopTick = clock.TickMs() + 150000;
    Run();
    EXPECT_TRUE(host.agentLaunches.empty());
    ASSERT_GE(host.windowLaunches.size(), 2u);
    for (size_t i = 1; i < host.windowLaunches.size(); ++i) {
        // At least a minute between launches, and at most one 6 s cycle more.
        EXPECT_GE(host.windowLaunches[i] - host.windowLaunches[i - 1], 60000u);
        EXPECT_LE(host.windowLaunches[i] - host.windowLaunches[i - 1], 66000u);
    }
    EXPECT_EQ(Count("No active console session, waiting for user logon"), 1u) << "once, not at every cycle";
    EXPECT_EQ(Count("UI watchdog launched missing interface"), host.windowLaunches.size());

    // A window that proves it is alive is not launched again.
    host.windowLaunches.clear();
    // A fresh UI alive mark stops the watchdog from launching a window.
    TouchUiAlive(config.cache_dir);
    host.serviceStopTick = clock.TickMs() + 3000;
    Run();
    EXPECT_TRUE(host.windowLaunches.empty());
}

TEST_F(PlaybackSupervisorTest, WindowComesBackAfterAnAppliedUpdateOfThisVersionOnly) {
    const std::string status = UpdateStatusPath(config);
    const struct {
        const char* name;
        const char* version;
        const char* uiRestored;
        bool launched;
    } cases[] = {
        {"this version, applied", kPlayerVersion, "", true},
        {"another version", "0.1.0", "", false},
        {"already restored", kPlayerVersion, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RemoveFile(CombinePath(config.log_dir, kLogFileName));
        host.windowLaunches.clear();
        TouchUiAlive(config.cache_dir);  // keeps the watchdog out of it
        // Writes an applied update status for the case's version and ui_restored value.
        platform::IniWriteSection(status, "update",
                        {{"status", "applied"}, {"version", c.version}, {"error", ""}, {"ui_restored", c.uiRestored}});
        // A stop due at the current tick ends Run at its first wait, so any window launch must
        // happen before the supervisor waits.
        host.serviceStopTick = clock.TickMs();
        Run();
        EXPECT_EQ(host.windowLaunches.size(), c.launched ? 1u : 0u);
        EXPECT_EQ(clock.TickMs(), start) << "no reading waits";
        // A relaunch marks ui_restored as "1". Otherwise the value written for the case stays as
        // it was.
        EXPECT_EQ(platform::IniReadString(status, "update", "ui_restored").value_or(""), c.launched ? "1" : c.uiRestored);
        EXPECT_EQ(Count("UI restored after player update"), c.launched ? 1u : 0u);
    }
}

}  // namespace
}  // namespace orv
