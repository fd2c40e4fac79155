#pragma once

#include <gtest/gtest.h>

namespace orv::test {

// Set by .ci/run: what CI installs (SDL's disk driver, Xvfb) must be there, so a test that
// would skip for its absence fails instead and CI cannot pass without running it.
inline constexpr const char* kRequireAllVariable = "ORVANTIS_REQUIRE_ALL";
bool SkipsAreFailures();

}  // namespace orv::test

// Skips the test for `why`, or fails it where skips are failures.
#define ORV_SKIP_OR_FAIL(why)                                                                    \
    do {                                                                                         \
        if (::orv::test::SkipsAreFailures()) {                                                   \
            FAIL() << (why) << " (" << ::orv::test::kRequireAllVariable << " is set)";           \
        }                                                                                        \
        GTEST_SKIP() << (why);                                                                   \
    } while (0)
