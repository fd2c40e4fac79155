/*
 * Checks the per-key retry back-off: each failure doubles the wait from 1 s up to a 60 s cap,
 * Failed returns true only for a key's first failure in a run, Due turns true exactly when the
 * wait has passed, and Succeeded or Reset start the key over.
 */
#include "playout/RetryBackoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

TEST(RetryBackoff, WaitsDoubleUpToAMinuteAndStartAfreshOnSuccessOrReset) {
    RetryBackoff b;
    uint64_t now = 1000;
    std::vector<uint64_t> waits;
    std::vector<bool> firsts;
    // Nine failures in a row, each checked 1 ms before and exactly at its due time, so 1, 2, 4 …
    // 32 s reaches the cap at the seventh.
    for (int i = 0; i < 9; ++i) {
        firsts.push_back(b.Failed("x", now));
        waits.push_back(b.WaitMs("x", now));
        EXPECT_FALSE(b.Due("x", now + waits.back() - 1));
        now += waits.back();
        EXPECT_TRUE(b.Due("x", now));
    }
    EXPECT_EQ(waits, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    EXPECT_EQ(firsts, (std::vector<bool>{true, false, false, false, false, false, false, false, false}));
    EXPECT_TRUE(b.Due("other", now)) << "keys are independent";

    b.Succeeded("x");
    EXPECT_TRUE(b.Failed("x", now));
    EXPECT_EQ(b.WaitMs("x", now), 1000u);
    b.Reset();
    EXPECT_TRUE(b.Due("x", now));
}

}  // namespace
}  // namespace orv
