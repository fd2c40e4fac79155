#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>

namespace orv {
namespace {

// Runs in a process of its own (the death test's child, with no other thread), so that the
// signals reach nobody else. Sends SIGHUP, then SIGTERM, and exits with the number of the first
// signal the watcher reports (0 when none came).
[[noreturn]] void ExitWithFirstSignalReported(bool hangupIgnored) {
    if (hangupIgnored) ::signal(SIGHUP, SIG_IGN);
    std::promise<int> first;
    std::atomic<bool> reported{false};
    platform::TerminationSignals signals([&](int signal) {
        if (!reported.exchange(true)) first.set_value(signal);
    });
    if (!signals.ok()) std::_Exit(100);
    ::kill(::getpid(), SIGHUP);
    ::kill(::getpid(), SIGTERM);
    auto future = first.get_future();
    std::_Exit(future.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? future.get() : 0);
}

// Under nohup SIGHUP is ignored: it must not stop the process, while SIGTERM still does. A
// pending SIGHUP would be reported first (lower signals come first).
TEST(TerminationSignalsDeathTest, AnIgnoredSignalStaysIgnored) {
    EXPECT_EXIT(ExitWithFirstSignalReported(true), ::testing::ExitedWithCode(SIGTERM), "");
    EXPECT_EXIT(ExitWithFirstSignalReported(false), ::testing::ExitedWithCode(SIGHUP), "");
}

}  // namespace
}  // namespace orv
