#!/bin/bash
# Runs inside the booted container, once per boot (scripts/systemd-test.sh). Each check writes
# one line "PASS name" or "FAIL name: detail" to results/<phase>.results.
set -u
here=$(dirname "$0")
phase=$(cat "$here/phase")
results="$here/results/$phase.results"
exe=/opt/orvantis/orvantis
data=/var/lib/Zentora/Orvantis
log=$data/logs/Orvantis.log

check() {  # check NAME COMMAND...
  local name=$1
  shift
  local out
  if out=$("$@" 2>&1); then
    echo "PASS $name" >>"$results"
  else
    echo "FAIL $name: $(echo "$out" | tail -3 | tr '\n' ' ')" >>"$results"
  fi
}

# Waits up to N seconds for a command to succeed.
eventually() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 2; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  "$@"
}

log_has() { grep -aq -- "$1" "$log"; }
mode_is() { [ "$(stat -c '%a %U:%G' "$1")" = "$2" ] || { stat -c '%a %U:%G' "$1"; return 1; }; }
main_pid() { systemctl show -p MainPID --value orvantis.service; }

phase_install() {
  id shop >/dev/null 2>&1 || useradd -m -s /bin/bash shop
  check "install-start prints Services installed" bash -c "SUDO_UID=$(id -u shop) $exe --install-start 1 | grep -qx 'Services installed'"
  check "playback service active" eventually 20 systemctl is-active --quiet orvantis.service
  check "update service active" eventually 20 systemctl is-active --quiet orvantis-updater.service
  check "playback service enabled" systemctl is-enabled --quiet orvantis.service
  check "group orvantis with the desktop user" bash -c "id -nG shop | grep -qw orvantis"
  check "data folder root:orvantis 2775" mode_is "$data" "2775 root:orvantis"
  check "updates folder root:root 755" mode_is "$data/updates" "755 root:root"
  check "machine key root:orvantis 640" mode_is /etc/orvantis/machine.key "640 root:orvantis"
  check "run folder root:orvantis 2770" mode_is /run/orvantis "2770 root:orvantis"
  check "supervisor started" eventually 20 log_has "Service supervisor started"
  check "supervisor waits for a signed-in user" eventually 20 log_has "No active console session, waiting for user logon"
  systemd-analyze security --no-pager orvantis.service >"$here/results/security-orvantis.txt" 2>&1
  systemd-analyze security --no-pager orvantis-updater.service >"$here/results/security-orvantis-updater.txt" 2>&1

  check "autostart off" bash -c "$exe --set-autostart 0 && ! systemctl is-enabled --quiet orvantis.service"
  check "autostart off leaves the updater enabled" systemctl is-enabled --quiet orvantis-updater.service
  check "autostart on" bash -c "$exe --set-autostart 1 && systemctl is-enabled --quiet orvantis.service"

  check "stop" bash -c "systemctl stop orvantis.service && ! systemctl is-active --quiet orvantis.service"
  check "supervisor stopped in order" log_has "Service supervisor stopped"
  check "start" bash -c "systemctl start orvantis.service && systemctl is-active --quiet orvantis.service"

  local before
  before=$(main_pid)
  kill -9 "$before"
  check "killed service restarted" eventually 30 bash -c "[ \"\$(systemctl show -p MainPID --value orvantis.service)\" != 0 ] && [ \"\$(systemctl show -p MainPID --value orvantis.service)\" != $before ] && systemctl is-active --quiet orvantis.service"
}

phase_after_reboot() {
  check "playback service came back after the reboot" eventually 30 systemctl is-active --quiet orvantis.service
  check "update service came back after the reboot" eventually 30 systemctl is-active --quiet orvantis-updater.service
  check "uninstall prints Services removed" bash -c "$exe --uninstall | grep -qx 'Services removed'"
  check "units gone" bash -c "! systemctl cat orvantis.service && ! systemctl cat orvantis-updater.service && ! ls /etc/systemd/system/orvantis*.service"
  check "no unit left running" bash -c "! systemctl is-active --quiet orvantis.service"
  check "tmpfiles entry gone" test ! -e /etc/tmpfiles.d/orvantis.conf
  check "run folder gone" test ! -e /run/orvantis
  check "data folder kept" test -d "$data"
}

: >"$results"
case $phase in
  install) phase_install ;;
  after-reboot) phase_after_reboot ;;
esac
cp -f "$log" "$here/results/Orvantis-$phase.log" 2>/dev/null || true
journalctl --no-pager -u orvantis.service -u orvantis-updater.service >"$here/results/journal-$phase.txt" 2>&1 || true
