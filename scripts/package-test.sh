#!/usr/bin/env bash
# The Debian packages on a fresh Debian 12 machine: a container booted with systemd-nspawn
# installs them with apt (their dependencies from Debian), plays a point configured through the
# program in the signed-in user's agent, upgrades to a higher version, removes and purges them;
# lintian judges the packages. Needs root. Takes several minutes, so it is not part of
# scripts/test.sh; CTest runs it under the label "package" when configured with
# -DORVANTIS_PACKAGE_TESTS=ON.
#
#   scripts/package-test.sh [--no-build] [--steps "refuse install play cli upgrade remove purge"]
#
# --no-build takes the packages of the last run; --steps runs only those steps inside (each
# needs the ones before it that it builds on: play and cli need install, upgrade needs play).
# A minimal Debian 12 is made once with debootstrap into build/package-container/base and never
# booted; each run boots a fresh copy of it, under a machine name of its own.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/package-container"
base="$work/base"
rootfs="$work/rootfs"
inside="/opt/orvantis-pkgtest"
machine="orvantis-pkgtest-$$"
# shellcheck source=container-lib.sh
. "$root/scripts/container-lib.sh"

build=1
steps="refuse install play cli upgrade remove purge"
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0; shift ;;
    --steps) steps=$2; shift 2 ;;
    *) echo "package-test: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" != 0 ]; then
  echo "package-test: needs root (debootstrap, systemd-nspawn, the package build's dependencies)" >&2
  exit 1
fi

# The version to upgrade to first, so that build/packages/ ends with the player's own version.
build_packages() {
  rm -rf -- "$work/packages"
  mkdir -p "$work/packages/old" "$work/packages/new"
  "$root/scripts/package.sh" --version-suffix +1
  cp "$root"/build/packages/*.deb "$work/packages/new/"
  "$root/scripts/package.sh"
  cp "$root"/build/packages/*.deb "$work/packages/old/"
}

# Errors and warnings fail; what lintian says at lower levels is kept beside the results.
lint() {
  local out="$work/lintian.txt" results="$work/lintian.results"
  rm -f "$results"
  if lintian --fail-on error,warning --display-level ">=info" $(ls "$work"/packages/old/*.deb | grep -v dbgsym) >"$out" 2>&1; then
    echo "PASS lintian: no error or warning" >"$results"
  else
    echo "FAIL lintian: $(grep -E '^[EW]:' "$out" | tr '\n' ' ')" >"$results"
  fi
}

make_base() {
  local packages="systemd,systemd-sysv,dbus,libpam-systemd,passwd,procps,ca-certificates"
  [ -f "$base/.complete" ] && [ "$(cat "$base/.complete")" = "$packages" ] && return 0
  container_debootstrap "$base" "$packages" "$work/debootstrap.log"
  # As a fresh installation has them: the point releases' and security updates.
  cat >"$base/etc/apt/sources.list" <<SOURCES
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  echo "$packages" >"$base/.complete"
}

prepare_rootfs() {
  rm -rf -- "$rootfs"
  cp -a "$base" "$rootfs"
  mkdir -p "$rootfs$inside/results" "$rootfs$inside/old" "$rootfs$inside/new" "$work/apt-archives/partial"
  cp "$work"/packages/old/*.deb "$rootfs$inside/old/"
  cp "$work"/packages/new/*.deb "$rootfs$inside/new/"
  rm -f "$rootfs$inside"/{old,new}/*dbgsym*
  install -m 0755 "$root/tests/package/inside.sh" "$rootfs$inside/inside.sh"
  install -m 0644 "$root/tests/container/checks.sh" "$rootfs$inside/checks.sh"
  echo "$steps" >"$rootfs$inside/steps"
  # A two-second 440 Hz tone for the point's music folder.
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:duration=2" \
    "$rootfs$inside/tone.wav"
  container_test_unit "$rootfs" "$inside/inside.sh" "$inside/results/console.txt"
  container_sign_in "$rootfs" shop
}

main() {
  "$root/scripts/setup.sh"
  container_install_host_packages debootstrap systemd-container lintian debhelper dpkg-dev
  if [ "$build" = 1 ] || [ ! -d "$work/packages/old" ]; then build_packages; fi
  lint
  make_base
  prepare_rootfs
  echo "Booting the container (steps: $steps) ..."
  # Downloads are kept between runs.
  container_boot "$rootfs" "$machine" "$work/boot.log" --bind="$work/apt-archives:/var/cache/apt/archives"
  echo "Details: $rootfs$inside/results/, $work/lintian.txt, $work/boot.log"
  container_summary package-test "$work/lintian.results" "$rootfs$inside/results/"*.results
}

main "$@"
