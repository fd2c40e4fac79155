#!/usr/bin/env bash
# Fails when the product detaches a thread: every thread has an owner that joins it before
# anything it uses goes away. CTest runs it as the test no_detached_threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if hits=$(grep -rnE '\.detach[[:space:]]*\(' --include='*.h' --include='*.cpp' "$root/src" "$root/tools"); then
    echo "Detached threads (join them in their owner instead):" >&2
    echo "${hits//"$root/"/}" >&2
    exit 1
fi
echo "no detached thread in src/ or tools/"
