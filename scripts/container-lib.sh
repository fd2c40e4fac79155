# Shell helpers of the container tests (scripts/systemd-test.sh, scripts/package-test.sh): a
# Debian 12 root file system booted with systemd-nspawn under a machine name of the run's own, a
# user signed in on its console, and a test unit that runs the inside script at each boot and
# powers the container off. Sourced; expects $root (the project) and sets nothing else.

# Debian packages these tests need on the host, installed when missing.
container_install_host_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# container_debootstrap ROOTFS PACKAGES LOG: a minimal Debian 12 with PACKAGES (comma-separated).
container_debootstrap() {
  local rootfs=$1 packages=$2 log=$3
  rm -rf -- "$rootfs"
  mkdir -p "$(dirname "$rootfs")"
  echo "Making the container's root file system in $rootfs ..."
  debootstrap --variant=minbase --include="$packages" bookworm "$rootfs" http://deb.debian.org/debian \
    >"$log" 2>&1 || { tail -20 "$log"; return 1; }
  echo orvantis-test >"$rootfs/etc/hostname"
}

# container_sign_in ROOTFS USER: USER signed in on the console at every boot (made when missing).
container_sign_in() {
  local rootfs=$1 user=$2
  chroot "$rootfs" id "$user" >/dev/null 2>&1 || chroot "$rootfs" useradd -m -s /bin/bash "$user"
  mkdir -p "$rootfs/etc/systemd/system/console-getty.service.d"
  cat >"$rootfs/etc/systemd/system/console-getty.service.d/autologin.conf" <<UNIT
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin $user --noclear --keep-baud console 115200,38400,9600 \$TERM
UNIT
}

# container_test_unit ROOTFS SCRIPT OUTPUT: SCRIPT runs at each boot once the system is up, its
# output appended to OUTPUT, and powers the container off when it ends.
container_test_unit() {
  local rootfs=$1 script=$2 output=$3
  cat >"$rootfs/etc/systemd/system/orvantis-container-test.service" <<UNIT
[Unit]
Description=The player's container test
After=multi-user.target dbus.service systemd-logind.service

[Service]
Type=oneshot
ExecStart=$script
ExecStopPost=/bin/systemctl --no-block poweroff
StandardOutput=append:$output
StandardError=append:$output

[Install]
WantedBy=multi-user.target
UNIT
  mkdir -p "$rootfs/etc/systemd/system/multi-user.target.wants"
  ln -sf ../orvantis-container-test.service \
    "$rootfs/etc/systemd/system/multi-user.target.wants/orvantis-container-test.service"
}

# container_boot ROOTFS MACHINE LOG [nspawn options...]: boots until the test unit powers it off
# (at most 15 minutes). The machine name is the run's own, so that runs never meet.
container_boot() {
  local rootfs=$1 machine=$2 log=$3
  shift 3
  # Without CAP_IPC_LOCK nspawn's system call filter refuses mlock() to every process inside, which a
  # booted machine never does: libgcrypt (loaded with FFmpeg) would warn "using insecure memory".
  timeout 900 systemd-nspawn --quiet --directory="$rootfs" --machine="$machine" --register=no --keep-unit --boot \
    --capability=CAP_IPC_LOCK "$@" </dev/null >"$log" 2>&1 || true
}

# container_summary NAME RESULTS...: prints the results and one summary line; fails on any FAIL
# or when nothing passed.
container_summary() {
  local name=$1 passed failed
  shift
  echo
  cat "$@" 2>/dev/null || true
  passed=$(cat "$@" 2>/dev/null | grep -c '^PASS' || true)
  failed=$(cat "$@" 2>/dev/null | grep -c '^FAIL' || true)
  echo "$name: $passed passed, $failed failed"
  [ "$failed" = 0 ] && [ "$passed" -gt 0 ]
}
