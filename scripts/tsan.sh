#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer and runs them (or the ctest arguments given, e.g. -L unit).
# tests/tsan.supp names only libraries built without ThreadSanitizer, each with its reason; a race
# in the project's own code fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build-tsan"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIS_TSAN=ON -DORVANTIS_BUILD_BENCH=OFF
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
