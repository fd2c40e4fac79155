#!/usr/bin/env bash
# Builds the whole project for arm64 on a Debian 12 amd64 machine, runs the unit, integration,
# window and end-to-end tests under the user-mode emulator and builds the arm64 packages:
#
#   scripts/arm64.sh [--no-tests] [--no-package]
#
# Installs what it lacks through apt-get (the arm64 architecture, the cross compiler,
# qemu-user-static, the :arm64 libraries of scripts/setup.sh); the build machine's own tools stay
# amd64. Builds every target (Release, no sanitizers) in build-arm64/ and leaves
# build-arm64/packages/orvantis_<version>_arm64.deb. ARM64_JOBS (2) and ARM64_TEST_TIMEOUT
# (seconds per test, 900) tune it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-arm64"
jobs=${ARM64_JOBS:-2}
timeout=${ARM64_TEST_TIMEOUT:-900}
run_tests=1
run_package=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-tests) run_tests=0; shift ;;
    --no-package) run_package=0; shift ;;
    *) echo "arm64: unknown argument $1" >&2; exit 2 ;;
  esac
done

# The tests left out under the emulator, each with its reason: "ctest -E pattern|reason".
excluded=(
  "^ChildProcessTest\.FailedStartTellsTheCause$|qemu-user runs posix_spawn's vfork as a plain fork, so a program that cannot be run ends the child with 127 instead of failing the start"
)

# The tests start the project's programs (the roles, the tools, the reference server), and so
# does the program itself (the updater, the agent): the kernel must hand arm64 programs to the
# emulator. A machine with binfmt support for arm64 (qemu-user-static registers it where
# systemd-binfmt runs) does so already. Elsewhere the tests run in a user and mount namespace of
# their own with every user and group mapped to itself, where a private binfmt_misc (Linux 6.7 or
# later) registers the emulator for them alone and goes away with them.
binfmt_ready() { [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64; }
register_binfmt() {
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # The ELF header of an arm64 executable or shared object (ET_EXEC, ET_DYN); "F" opens the
  # emulator now, so that it is found whatever the tests' root; "O" and "P" as Debian's own
  # registration (no "C": a set-user-id program is not run with raised credentials).
  printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/libexec/qemu-binfmt/aarch64-binfmt-P:OPF' \
    >/proc/sys/fs/binfmt_misc/register
}
run_with_arm64_programs() {
  if binfmt_ready; then
    "$@"
    return
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "arm64: no binfmt support for arm64 here; run as root to give the tests a private one" >&2
    return 1
  fi
  local kernel major minor
  kernel=$(uname -r)
  major=${kernel%%.*}
  minor=${kernel#*.}
  minor=${minor%%[!0-9]*}
  if [ "$major" -lt 6 ] || { [ "$major" -eq 6 ] && [ "${minor:-0}" -lt 7 ]; }; then
    echo "arm64: this kernel ($kernel) has no binfmt_misc of a namespace's own (Linux 6.7 or later);" \
      "register qemu-aarch64 with the kernel instead (apt-get install binfmt-support, or systemd-binfmt)" >&2
    return 1
  fi
  local sync rc=0
  sync=$(mktemp -d)
  mkfifo "$sync/ready" "$sync/mapped"
  # The child enters its namespaces, says so, and waits until its users are mapped from here.
  unshare --user --mount --propagation private -- bash -c \
    'echo >"$1/ready"; read -r _ <"$1/mapped"; shift; '"$(declare -f register_binfmt)"'; register_binfmt && exec "$@"' \
    bash "$sync" "$@" &
  local pid=$!
  # A background command starts with Ctrl-C ignored: pass an interrupt on as the end of the tests.
  trap 'kill -TERM "$pid" 2>/dev/null' INT TERM
  # Opened for reading and writing, the pipe does not wait for a child that never came.
  if read -r -t 30 _ <>"$sync/ready" && echo "0 0 4294967295" >"/proc/$pid/uid_map" &&
     echo "0 0 4294967295" >"/proc/$pid/gid_map"; then
    echo >"$sync/mapped"
    wait "$pid" || rc=$?
  else
    echo "arm64: could not make the tests' user namespace (unshare, or the user and group maps)" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rc=1
  fi
  trap - INT TERM
  rm -rf -- "$sync"
  return "$rc"
}

started=$SECONDS
if [ "$(dpkg --print-architecture)" != amd64 ]; then
  echo "arm64: this script cross-builds on an amd64 machine; this one is $(dpkg --print-architecture)" >&2
  exit 1
fi
step() { echo "arm64: $* ($((SECONDS - started)) s)"; }

# --- What the build needs -------------------------------------------------------------------
"$root/scripts/setup.sh"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  step "adding the arm64 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
# The build machine's: the cross compiler, the emulator, Qt's code generators, the package tools.
# pkgconf:arm64 gives aarch64-linux-gnu-pkg-config, which the toolchain file names.
wanted=(crossbuild-essential-arm64 qemu-user-static qt6-base-dev-tools dpkg-dev debhelper pkgconf:arm64)
while IFS= read -r lib; do wanted+=("$lib:arm64"); done < <("$root/scripts/setup.sh" --libraries)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  # The :arm64 libraries must match the installed amd64 ones version for version; apt may update
  # those, but it must never take one of the build machine's packages away.
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends --no-remove "${missing[@]}"
fi

# --- Every target -----------------------------------------------------------------------------
step "configuring $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DORVANTIS_SANITIZE=OFF -DORVANTIS_TSAN=OFF >/dev/null
step "building every target"
cmake --build "$build" -j "$jobs"
readelf -h "$build/orvantis" | grep -q "Machine: *AArch64" || { echo "arm64: $build/orvantis is no arm64 program" >&2; exit 1; }

# --- The tests under the emulator -------------------------------------------------------------
if [ "$run_tests" = 1 ]; then
  step "running the unit, integration, window and end-to-end tests under qemu"
  pattern=""
  for entry in "${excluded[@]}"; do
    name=${entry%%|*}
    echo "arm64: left out: $name (${entry#*|})"
    pattern="${pattern:+$pattern|}$name"
  done
  ctest_args=(--test-dir "$build" -L '^(unit|integration|ui|e2e)$' -j "$jobs" --timeout "$timeout" --output-on-failure)
  if [ -n "$pattern" ]; then ctest_args+=(-E "$pattern"); fi
  ORVANTIS_REQUIRE_ALL=${ORVANTIS_REQUIRE_ALL:-1} run_with_arm64_programs ctest "${ctest_args[@]}"
fi

# --- The package ------------------------------------------------------------------------------
if [ "$run_package" = 1 ]; then
  step "building the arm64 packages"
  "$root/scripts/package.sh" --arch arm64
fi
step "done"
