#!/usr/bin/env bash
# Sets everything up and runs the player's main job: the console role in the foreground
# (Ctrl+C stops it). The console role needs administrator rights.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$root/build/orvantis" --console "$@"
fi
exec "$root/build/orvantis" --console "$@"
