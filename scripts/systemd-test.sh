#!/usr/bin/env bash
# The player's services against real systemd: install and start, autostart off and on, stop and
# start, a killed service restarted, the agent following a logout, another user's login and
# nobody signed in (the headless agent), a reboot survived, and uninstall, in a Debian 12
# container booted with systemd-nspawn. Needs root. Takes a few minutes, so it is not part of
# scripts/test.sh; CTest runs it under the label "systemd" when configured with
# -DORVANTIS_SYSTEMD_TESTS=ON.
#
#   scripts/systemd-test.sh
#
# The container's root file system is made once with debootstrap into
# build/systemd-container/rootfs and reused; each run copies the freshly built player into it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
work="$build/systemd-container"
rootfs="$work/rootfs"
inside="/opt/orvantis-test"
machine="orvantis-test-$$"
# shellcheck source=container-lib.sh
. "$root/scripts/container-lib.sh"

if [ "$(id -u)" != 0 ]; then
  echo "systemd-test: needs root (debootstrap and systemd-nspawn)" >&2
  exit 1
fi

install_tools() {
  "$root/scripts/setup.sh"
  container_install_host_packages debootstrap systemd-container
}

build_player() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target orvantis orvantis-refserver orvantis-sign
}

# The reference server runs here, outside the container, which shares this machine's network: it
# offers point 123456789 a signed update (the installed program with a few bytes appended, which
# still runs), point 111 the same payload with a manifest signature that is not the update key's,
# point 222 an old signed version under a newer label, and point 333 a newer signed program that
# fails at start (a cut-off copy of the program).
server_pid=""
start_server() {
  local dir="$work/server"
  rm -rf -- "$dir"
  mkdir -p "$dir/points" "$dir/updates" "$rootfs/etc/orvantis"
  echo '{"password":"7654321"}' >"$dir/points/123456789.json"
  echo '{"password":"7654321"}' >"$dir/points/111.json"
  echo '{"password":"7654321"}' >"$dir/points/222.json"
  echo '{"password":"7654321"}' >"$dir/points/333.json"
  head -c 65536 "$build/orvantis" >"$dir/updates/orvantis-broken"
  { cat "$build/orvantis"; printf '\n0.2.36\n'; } >"$dir/updates/orvantis-new"
  "$build/orvantis-sign" keygen --private "$dir/signing.pem" --public "$dir/signing.pub" >/dev/null
  install -m 0644 -o root -g root "$dir/signing.pub" "$rootfs/etc/orvantis/update-signing.pub"
  install -m 0644 "$dir/updates/orvantis-new" "$rootfs$inside/payload"
  install -m 0755 "$build/orvantis" "$rootfs$inside/orvantis-original"
  "$build/orvantis-refserver" --folder "$dir" --port 0 --update-key "$dir/signing.pem" >"$work/server.url" \
    2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 50); do [ -s "$work/server.url" ] && break; sleep 0.1; done
  local url
  url=$(head -1 "$work/server.url")
  echo "$url" >"$rootfs$inside/server-url"
  curl -fsS -d '{"file":"orvantis-new","version":"0.2.36","applyNow":true}' "$url/admin/points/123456789/update" >/dev/null
  local stranger="$work/stranger.pem"
  "$build/orvantis-sign" keygen --private "$stranger" --public "$work/stranger.pub" >/dev/null
  local foreign
  foreign=$("$build/orvantis-sign" manifest --key "$stranger" --version 0.2.36 "$dir/updates/orvantis-new")
  curl -fsS -d "{\"file\":\"orvantis-new\",\"version\":\"0.2.36\",\"applyNow\":true,\"manifest\":\"$foreign\"}" \
    "$url/admin/points/111/update" >/dev/null
  curl -fsS -d '{"file":"orvantis-new","version":"9.9.9","applyNow":true,"manifest":{"version":"0.2.30"}}' \
    "$url/admin/points/222/update" >/dev/null
  curl -fsS -d '{"file":"orvantis-broken","version":"0.2.37","applyNow":true}' "$url/admin/points/333/update" >/dev/null
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}

# What only the server saw: the update service reported the installed update.
check_server_records() {
  local results="$rootfs$inside/results/server.results"
  if grep -q '"update":{"status":"applied"' "$work/server/records/heartbeats.ndjson" 2>/dev/null; then
    echo "PASS server heard of the applied update" >"$results"
  else
    echo "FAIL server heard of the applied update: no heartbeat with update status applied" >"$results"
  fi
}

# The player's run-time libraries: whatever the built executable links, resolved to Debian
# packages on this machine, plus what a booted system with a user session needs.
runtime_packages() {
  local libs pkgs
  libs=$(ldd "$build/orvantis" | awk '/=> \//{print $3}')
  pkgs=$(for l in $libs; do dpkg -S "$(readlink -f "$l")" 2>/dev/null || dpkg -S "$l" 2>/dev/null; done |
    cut -d: -f1 | sort -u | tr '\n' ',')
  echo "systemd,systemd-sysv,dbus,libpam-systemd,passwd,procps,${pkgs%,}"
}

make_rootfs() {
  local packages
  packages=$(runtime_packages)
  # Made again when the program needs other libraries than the cached one holds.
  [ -f "$rootfs/.complete" ] && [ "$(cat "$rootfs/.complete")" = "$packages" ] && return 0
  container_debootstrap "$rootfs" "$packages" "$work/debootstrap.log"
  echo "$packages" >"$rootfs/.complete"
}

# The test runs inside as a oneshot unit at each boot and powers the container off when done.
prepare_rootfs() {
  mkdir -p "$rootfs/opt/orvantis" "$rootfs$inside"
  install -m 0755 "$build/orvantis" "$rootfs/opt/orvantis/orvantis"
  install -m 0755 "$root/tests/systemd/inside.sh" "$rootfs$inside/inside.sh"
  install -m 0644 "$root/tests/container/checks.sh" "$rootfs$inside/checks.sh"
  # A two-second 440 Hz tone for the agent's music folder.
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:duration=2" \
    "$rootfs$inside/tone.wav"
  rm -rf -- "$rootfs$inside/results" "$rootfs$inside/phase"
  rm -rf -- "$rootfs/var/lib/Zentora" "$rootfs/var/lib/orvantis" "$rootfs/etc/orvantis"
  mkdir -p "$rootfs$inside/results"
  # Left from an earlier run that stopped halfway.
  rm -f "$rootfs"/etc/systemd/system/orvantis*.service "$rootfs"/etc/systemd/system/multi-user.target.wants/orvantis*
  container_test_unit "$rootfs" "$inside/inside.sh" "$inside/results/console.txt"
  # A signed-in user: "shop", logged in on the console at boot. "cashier" signs in later and is
  # not in the player's group; installation makes the group and its system user afresh.
  chroot "$rootfs" id cashier >/dev/null 2>&1 || chroot "$rootfs" useradd -m -s /bin/bash cashier
  if chroot "$rootfs" id orvantis >/dev/null 2>&1; then chroot "$rootfs" userdel orvantis; fi
  if chroot "$rootfs" getent group orvantis >/dev/null 2>&1; then chroot "$rootfs" groupdel orvantis; fi
  rm -rf -- "$rootfs/var/tmp/orvantis-audio"
  container_sign_in "$rootfs" shop
}

boot() {
  local phase=$1
  echo "$phase" >"$rootfs$inside/phase"
  echo "Booting the container ($phase) ..."
  container_boot "$rootfs" "$machine" "$work/boot-$phase.log"
}

main() {
  install_tools
  build_player
  make_rootfs
  prepare_rootfs
  trap stop_server EXIT
  start_server
  boot install
  boot after-reboot
  stop_server
  check_server_records
  echo "Details: $rootfs$inside/results/, $work/boot-*.log"
  container_summary systemd-test "$rootfs$inside/results/"*.results
}

main "$@"
