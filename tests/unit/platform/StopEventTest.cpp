/*
 * Tests StopEvent, a manual-reset event whose Wait returns Signalled or TimedOut, together with
 * the ManualClock test helper. With a ManualClock installed through ScopedClock, a wait that times
 * out moves the fake clock forward instead of sleeping. In Driven mode, threads started with Spawn
 * share one notion of now, while Advance moves time and fires the timers set with At. The date
 * conversions are checked at the epoch, just before it, and across a leap day.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "helpers/ManualClock.h"
#include "platform/StopEvent.h"

namespace orv {
namespace {

TEST(StopEventTest, ManualResetSemantics) {
    platform::StopEvent ev;
    EXPECT_FALSE(ev.IsSignalled());
    ev.Signal();
    EXPECT_TRUE(ev.IsSignalled());
    EXPECT_EQ(ev.Wait(0), platform::WaitResult::Signalled);
    EXPECT_EQ(ev.Wait(1000000), platform::WaitResult::Signalled);  // stays signalled
    ev.Reset();
    EXPECT_FALSE(ev.IsSignalled());
}

TEST(StopEventTest, WaitsOnAManualClockAdvanceTimeInsteadOfBlocking) {
    ManualClock clock(platform::DateTime{2026, 12, 13, 23, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    platform::StopEvent ev;
    const uint64_t t0 = clock.TickMs();
    // The hour-long timeout returns at once, and the manual clock moves by the full timeout.
    // Starting at 23:00 on the 13th, this carries the local date to the 14th.
    EXPECT_EQ(ev.Wait(3600000), platform::WaitResult::TimedOut);
    EXPECT_EQ(clock.TickMs(), t0 + 3600000);
    EXPECT_EQ(clock.LocalNow().day, 14);
    ev.Signal();
    EXPECT_EQ(ev.Wait(1000), platform::WaitResult::Signalled);
    EXPECT_EQ(clock.TickMs(), t0 + 3600000);  // a signalled wait takes no time
}

TEST(StopEventTest, SignalFromAnotherThreadEndsTheWait) {
    platform::StopEvent ev;
    // The thread may signal before or after Wait begins; either way, the manual-reset state makes
    // Wait return Signalled.
    std::thread signaller([&] { ev.Signal(); });
    EXPECT_EQ(ev.Wait(60000), platform::WaitResult::Signalled);
    signaller.join();
}

TEST(StopEventTest, ShortWaitTimesOutOnTheSystemClock) {
    platform::StopEvent ev;
    // With no manual clock installed, the 1 ms wait really elapses on the system clock.
    EXPECT_EQ(ev.Wait(1), platform::WaitResult::TimedOut);
}

TEST(ManualClockTest, TicksLocalAndUtcMoveTogether) {
    // The arguments are local time, a three-hour offset in milliseconds and a starting tick of
    // 5000. UTC is local time minus the offset, so 23:59:59.500 local is 20:59:59.500 UTC.
    ManualClock clock(platform::DateTime{2026, 12, 31, 23, 59, 59, 500}, 3 * 3600000, 5000);
    EXPECT_EQ(clock.TickMs(), 5000u);
    const int64_t utc0 = clock.UtcNowMs();
    EXPECT_EQ(utc0, platform::ToEpochMs(platform::DateTime{2026, 12, 31, 20, 59, 59, 500}));
    // Half a second carries local time over midnight into the next year.
    clock.Advance(500);
    const platform::DateTime t = clock.LocalNow();
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(clock.UtcNowMs(), utc0 + 500);

    // A wall-clock jump moves local and UTC time, not the tick.
    clock.SetLocal(platform::DateTime{2026, 6, 1, 12, 0, 0, 0});
    EXPECT_EQ(clock.TickMs(), 5500u);
    EXPECT_EQ(clock.LocalNow().month, 6);
    EXPECT_EQ(clock.UtcNowMs(), platform::ToEpochMs(platform::DateTime{2026, 6, 1, 9, 0, 0, 0}));
}

TEST(ManualClockTest, DrivenClockHasOneNowForManyWaitersAndFiresTimersInOrder) {
    // Driven mode, with an offset of 0 and a tick starting at 1000.
    ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0}, 0, 1000, ManualClock::Mode::Driven);
    platform::ScopedClock scoped(clock);
    platform::StopEvent stop;
    std::mutex m;
    std::vector<std::string> trace;
    auto note = [&](std::string what) {
        std::lock_guard<std::mutex> lock(m);
        trace.push_back(std::to_string(clock.TickMs()) + " " + what);
    };
    // Two threads with different periods: with one notion of now, each sees its own period.
    auto loop = [&](const char* name, uint64_t period) {
        while (stop.Wait(period) == platform::WaitResult::TimedOut) note(name);
        note(std::string(name) + " stopped");
    };
    std::thread a = clock.Spawn([&] { loop("a", 300); });
    std::thread b = clock.Spawn([&] { loop("b", 500); });
    clock.At(1500, [&] { note("timer"); });
    clock.At(1700, [&] { stop.Signal(); });
    // Advance(2000) moves the tick from 1000 to 3000. Thread a wakes at 1300 and 1600, and b wakes
    // at 1500 with the timer. The stop at 1700 ends both loops before a's next wake at 1900 and
    // b's at 2000.
    clock.Advance(2000);
    a.join();
    b.join();
    EXPECT_EQ(clock.TickMs(), 3000u);
    const std::vector<std::string> expected = {"1300 a", "1500 b", "1500 timer", "1600 a",
                                               "1700 a stopped", "1700 b stopped"};
    // Timers run after the waits due at their moment; threads at one tick may log in either order.
    const auto timer = std::find(trace.begin(), trace.end(), "1500 timer");
    // b's wake at 1500 must be logged before the timer that is due at the same tick.
    EXPECT_NE(std::find(trace.begin(), timer, "1500 b"), timer);
    std::vector<std::string> sorted = trace;
    // Sorting removes the order between threads at equal ticks. All the ticks have four digits, so
    // the strings sort in time order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
}

TEST(DateTimeTest, EpochConversions) {
    EXPECT_EQ(platform::ToEpochMs(platform::DateTime{1970, 1, 1}), 0);
    // 951868800000 ms is 11017 whole days of 86400000 ms each.
    EXPECT_EQ(platform::ToEpochMs(platform::DateTime{2000, 3, 1}), 951868800000);
    // Adding one day to the 28th of February in a leap year gives the 29th, not the 1st of March.
    const platform::DateTime leap = platform::AddMilliseconds(platform::DateTime{2028, 2, 28, 12, 0, 0, 0}, 86400000);
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
    // One millisecond before the epoch lands in the previous year at 23:59:59.999, so negative
    // values must round down rather than toward zero.
    const platform::DateTime before = platform::FromEpochMs(-1);
    EXPECT_EQ(before.year, 1969);
    EXPECT_EQ(before.hour, 23);
    EXPECT_EQ(before.millisecond, 999);
}

}  // namespace
}  // namespace orv
