#!/bin/bash
# Runs inside the booted container (scripts/package-test.sh): the steps named in ./steps, in
# order. Each check writes one line "PASS name" or "FAIL name: detail" to results/package.results.
set -u
here=$(cd "$(dirname "$0")" && pwd)
results="$here/results/package.results"
exe=/usr/bin/orvantis
data=/var/lib/Zentora/Orvantis
log=$data/logs/Orvantis.log
audio=/var/tmp/orvantis-audio/agent-audio.raw
# shellcheck source=../container/checks.sh
. "$here/checks.sh"
export DEBIAN_FRONTEND=noninteractive

log_has() { grep -aq -- "$1" "$log"; }
agent_of() { [ -n "$(agent_pid_of "$1")" ]; }
ini_value() { sed -n "s/^$1=//p" "$data/Orvantis.ini"; }
# Regular files and links under /etc/systemd/system, with where the links lead: what an
# installation would have written there.
admin_units() { find /etc/systemd/system -xdev \( -type f -o -type l \) -printf '%p %l\n' | sort; }
both_active() { systemctl is-active --quiet orvantis.service && systemctl is-active --quiet orvantis-updater.service; }
both_inactive() { ! systemctl is-active --quiet orvantis.service && ! systemctl is-active --quiet orvantis-updater.service; }
both_enabled() { systemctl is-enabled --quiet orvantis.service && systemctl is-enabled --quiet orvantis-updater.service; }
audio_grows() {
  local before
  before=$(stat -c %s "$audio") || return 1
  sleep 3
  [ "$(stat -c %s "$audio")" -gt "$before" ] && nonzero_bytes "$audio"
}
# For the checks that run a shell of their own.
export -f eventually nonzero_bytes admin_units both_active both_inactive both_enabled

# A self-managed installation's unit under /etc would shadow the package's: the package refuses
# to install over it and says how to remove it.
step_refuse() {
  apt-get update -qq >"$here/results/apt-update.txt" 2>&1
  printf '[Service]\nExecStart=/opt/orvantis/orvantis --service\n' >/etc/systemd/system/orvantis.service
  check "apt install refuses over a self-managed install" bash -c \
    "! apt-get install -y $here/old/orvantis_*_amd64.deb >$here/results/apt-refused.txt 2>&1"
  check "the refusal says how to remove it" grep -q 'orvantis --uninstall' "$here/results/apt-refused.txt"
  check "nothing of the package is left configured" bash -c "! dpkg-query -W -f='\${Status}' orvantis 2>/dev/null | grep -q ' installed'"
  rm -f /etc/systemd/system/orvantis.service
  apt-get purge -y orvantis >/dev/null 2>&1 || true
}

step_install() {
  check "user shop signed in" eventually 30 bash -c "loginctl list-sessions --no-legend | grep -q shop"
  apt-get update -qq >"$here/results/apt-update.txt" 2>&1
  check "apt install resolves the player's dependencies from Debian" \
    bash -c "apt-get install -y $here/old/orvantis_*_amd64.deb >$here/results/apt-install.txt 2>&1"
  check "apt install of the tools" bash -c "apt-get install -y $here/old/orvantis-tools_*_amd64.deb >>$here/results/apt-install.txt 2>&1"
  check "the tools run" bash -c "orvantis-sign keygen --private /tmp/k.pem --public /tmp/k.pub && orvantis-inspect --help >/dev/null 2>&1; [ -s /tmp/k.pub ]"
  check "the program is the package's" bash -c "dpkg -S $exe | grep -q '^orvantis:'"
  check "group orvantis" getent group orvantis
  check "system user orvantis in groups orvantis and audio, no login" bash -c \
    "id -nG orvantis | grep -qw audio && [ \"\$(id -gn orvantis)\" = orvantis ] && getent passwd orvantis | grep -q ':/usr/sbin/nologin\$'"
  local dir
  for dir in "$data" "$data/cache" "$data/logs" "$data/music"; do
    check "$dir root:orvantis 2775" mode_is "$dir" "2775 root:orvantis"
  done
  check "root state folder root:root 755" mode_is /var/lib/orvantis "755 root:root"
  check "updates folder root:root 755" mode_is /var/lib/orvantis/updates "755 root:root"
  check "run folder root:orvantis 2770" mode_is /run/orvantis "2770 root:orvantis"
  check "machine key root:orvantis 640" mode_is /etc/orvantis/machine.key "640 root:orvantis"
  check "machine key of 32 bytes" test "$(stat -c %s /etc/orvantis/machine.key)" = 32
  check "units in the package's unit folder" test -f /lib/systemd/system/orvantis.service -a -f /lib/systemd/system/orvantis-updater.service
  check "units run the program in /usr/bin" grep -q '^ExecStart="/usr/bin/orvantis" --service' /lib/systemd/system/orvantis.service
  check "no unit file in /etc/systemd/system" test ! -e /etc/systemd/system/orvantis.service -a ! -e /etc/systemd/system/orvantis-updater.service
  check "both services enabled" both_enabled
  check "both services active" eventually 30 both_active
  check "no warning about the units at a reload" bash -c \
    "systemctl daemon-reload && ! journalctl -b --no-pager | grep -E 'orvantis(-updater)?\\.service:[0-9]+:'"
  check "polkit rule for JavaScript rules" grep -q 'orvantis.service' /usr/share/polkit-1/rules.d/50-orvantis.rules
  check "no polkit rule that would let the group manage every unit" test ! -e /var/lib/polkit-1/localauthority/10-vendor.d/50-orvantis.pkla
  check "desktop entry in the menu" bash -c \
    "grep -qx 'Name=Тавиола Плеер' /usr/share/applications/orvantis.desktop && grep -qx 'Icon=orvantis' /usr/share/applications/orvantis.desktop"
  check "icon in the hicolor theme" test -s /usr/share/icons/hicolor/scalable/apps/orvantis.svg
  check "supervisor started" eventually 20 log_has "Service supervisor started"
}

# The point as the window saves it for a user outside the group (in that user's own folder), then
# the window's elevated step: the user joins the group and the point is taken over.
step_play() {
  mkdir -p /etc/systemd/system/orvantis.service.d
  printf '[Service]\nEnvironment=SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=%s\n' "$audio" \
    >/etc/systemd/system/orvantis.service.d/test-audio.conf
  install -d -m 2770 -o root -g orvantis "$(dirname "$audio")"
  local user_dir=/home/shop/.local/share/Zentora/Orvantis
  runuser -u shop -- mkdir -p "$user_dir"
  offline_point_ini | runuser -u shop -- sh -c "cat >'$user_dir/Orvantis.ini'"
  cp "$here/tone.wav" "$data/music/tone.wav"
  admin_units >/tmp/units-before
  check "install-start on the packaged machine succeeds" bash -c \
    "PKEXEC_UID=$(id -u shop) $exe --install-start 1 >$here/results/install-start.txt 2>&1"
  check "install-start says the package owns the services" grep -q "belong to the package orvantis" "$here/results/install-start.txt"
  check "install-start takes the user's point over" grep -q "Point 123456789 taken over" "$here/results/install-start.txt"
  check "install-start writes nothing under /etc/systemd/system" bash -c "diff /tmp/units-before <(admin_units)"
  check "shop joined the group" bash -c "id -nG shop | grep -qw orvantis"
  check "point stored in the data folder" test "$(ini_value station_id)" = 123456789
  check "password stored encrypted" bash -c "p=\$(sed -n 's/^player_password=//p' $data/Orvantis.ini); [ -n \"\$p\" ] && [ \"\$p\" != 7654321 ]"
  check "both services active after install-start" eventually 30 both_active
  check "agent runs as the signed-in user" eventually 40 agent_of shop
  check "agent plays the music folder" eventually 40 log_has "tone.wav"
  check "agent's sound reaches its device" eventually 30 nonzero_bytes "$audio"
  runuser -u shop -- sh -c "echo cached >'$data/cache/kept-by-upgrade'"
}

step_cli() {
  admin_units >/tmp/units-before
  check "autostart off" bash -c "$exe --set-autostart 0 && ! systemctl is-enabled --quiet orvantis.service"
  check "autostart off leaves the updater enabled" systemctl is-enabled --quiet orvantis-updater.service
  check "autostart on" bash -c "$exe --set-autostart 1 && systemctl is-enabled --quiet orvantis.service"
  check "uninstall points to apt remove" bash -c "$exe --uninstall | grep -q 'apt remove orvantis'"
  check "uninstall stops and disables" bash -c "eventually 20 both_inactive && ! systemctl is-enabled --quiet orvantis.service"
  check "the package's units stay" test -f /lib/systemd/system/orvantis.service
  check "install-start enables and starts again" bash -c "$exe --install-start 1 >/dev/null && both_enabled"
  check "both services active again" eventually 30 both_active
  check "the commands wrote nothing under /etc/systemd/system" bash -c "diff /tmp/units-before <(admin_units)"
}

step_upgrade() {
  local playback updater key password new
  new=$(basename "$here"/new/orvantis_*_amd64.deb | cut -d_ -f2)
  playback=$(main_pid orvantis.service)
  updater=$(main_pid orvantis-updater.service)
  key=$(sha256sum /etc/orvantis/machine.key)
  password=$(ini_value player_password)
  check "upgrade to the higher version" bash -c "apt-get install -y $here/new/orvantis_*_amd64.deb $here/new/orvantis-tools_*_amd64.deb >$here/results/apt-upgrade.txt 2>&1"
  check "upgraded version $new installed" test "$(dpkg-query -W -f='${Version}' orvantis)" = "$new"
  check "both services restarted" eventually 30 bash -c \
    "[ \"\$(systemctl show -p MainPID --value orvantis.service)\" != $playback ] && [ \"\$(systemctl show -p MainPID --value orvantis-updater.service)\" != $updater ] && both_active"
  check "upgrade keeps the point" test "$(ini_value station_id)" = 123456789
  check "upgrade keeps the password" test "$(ini_value player_password)" = "$password"
  check "upgrade keeps the machine key" test "$(sha256sum /etc/orvantis/machine.key)" = "$key"
  check "upgrade keeps the cache" test -f "$data/cache/kept-by-upgrade"
  check "agent plays again" eventually 60 audio_grows
}

step_remove() {
  check "apt remove" bash -c "apt-get remove -y orvantis >$here/results/apt-remove.txt 2>&1"
  check "services stopped" eventually 30 both_inactive
  check "units gone" test ! -e /lib/systemd/system/orvantis.service
  check "no player process left" bash -c "! ps -C orvantis -o pid=,args="
  check "remove keeps the data" test -f "$data/Orvantis.ini" -a -f /etc/orvantis/machine.key
}

step_purge() {
  rm -rf /etc/systemd/system/orvantis.service.d /var/tmp/orvantis-audio
  check "apt purge" bash -c "apt-get purge -y orvantis orvantis-tools >$here/results/apt-purge.txt 2>&1"
  check "purge says what it removed" grep -q "removed the data folder $data" "$here/results/apt-purge.txt"
  # Beside the test's own files, and the group and user Debian keeps.
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path "$here" -o -path /var/cache/apt -o -path /home \
    -o -name 'orvantis-container-test.service' \) -prune -o \( -iname '*orvantis*' -o -iname '*zentora*' \) -print >"$here/results/left-after-purge.txt" 2>/dev/null
  check "purge leaves nothing of the package (results/left-after-purge.txt)" test ! -s "$here/results/left-after-purge.txt"
}

for step in $(cat "$here/steps"); do
  echo "== $step" >>"$here/results/console.txt"
  "step_$step"
done
