#!/bin/bash
# Runs inside the booted container, once per boot (scripts/systemd-test.sh). Each check writes
# one line "PASS name" or "FAIL name: detail" to results/<phase>.results.
set -u
here=$(dirname "$0")
phase=$(cat "$here/phase")
results="$here/results/$phase.results"
exe=/opt/orvantis/orvantis
data=/var/lib/Zentora/Orvantis
updates=/var/lib/orvantis/updates
log=$data/logs/Orvantis.log

# shellcheck source=../container/checks.sh
. "$here/checks.sh"

log_has() { grep -aq -- "$1" "$log"; }

# What logind offers in this container: whether a user is signed in on seat0.
record_sessions() {
  {
    loginctl list-sessions --no-legend
    loginctl show-seat seat0 2>&1
    for s in $(loginctl list-sessions --no-legend | awk '{print $1}'); do loginctl show-session "$s"; done
  } >"$here/results/sessions-$phase.txt" 2>&1
}

agent_pid() { agent_pid_of shop; }
agent_running() { [ -n "$(agent_pid)" ]; }
agent_of() { [ -n "$(agent_pid_of "$1")" ]; }
no_agent_of() { [ -z "$(agent_pid_of "$1")" ]; }
# The agent's process has the group among its groups (the kernel's list, not the account's).
agent_has_group() {
  local pid gid
  pid=$(agent_pid_of "$1")
  gid=$(getent group "$2" | cut -d: -f3)
  [ -n "$pid" ] && [ -n "$gid" ] && grep '^Groups:' "/proc/$pid/status" | tr -s ' \t' '\n' | grep -qx "$gid" ||
    { grep '^Groups:' "/proc/$pid/status"; return 1; }
}
# A window that found no display ended at once; the service waits for it within a poll.
no_zombie_children() { ! ps -o stat=,pid=,args= --ppid "$(main_pid)" | grep '^Z'; }
agent_replaced() { local now; now=$(agent_pid); [ -n "$now" ] && [ "$now" != "$1" ]; }
service_replaced() {
  local now
  now=$(main_pid)
  [ "$now" != 0 ] && [ "$now" != "$1" ] && systemctl is-active --quiet orvantis.service
}

# Every agent records into the same file: a folder of the player's group, which every agent has.
audio=/var/tmp/orvantis-audio/agent-audio.raw
tick=$data/logs/audio-agent-progress.tick

# The progress tick, written by USER's agent, moves on within 12 s.
tick_advances_by() {
  local before
  [ "$(stat -c %U "$tick")" = "$1" ] || { stat -c %U "$tick"; return 1; }
  before=$(od -An -tx1 "$tick")
  sleep 12
  [ "$(stat -c %U "$tick")" = "$1" ] && [ "$(od -An -tx1 "$tick")" != "$before" ]
}
# The recorded audio grows, and holds sound.
audio_grows() {
  local before
  before=$(stat -c %s "$audio") || return 1
  sleep 3
  [ "$(stat -c %s "$audio")" -gt "$before" ] && nonzero_bytes "$audio"
}

# Like check, with the time from the last `mark` until the command succeeded (waiting up to
# SECONDS from now).
mark() { marked=$(date +%s%N); }
timed_check() {  # timed_check NAME SECONDS COMMAND...
  local name=$1 seconds=$2 out ms
  shift 2
  if out=$(eventually "$seconds" "$@" 2>&1); then
    ms=$(( ($(date +%s%N) - marked) / 1000000 ))
    printf 'PASS %s (%d.%d s)\n' "$name" $((ms / 1000)) $((ms % 1000 / 100)) >>"$results"
  else
    echo "FAIL $name: not within $seconds s $(echo "$out" | tail -3 | tr '\n' ' ')" >>"$results"
  fi
}

# Who is signed in on the console: the autologin of USER, or (none) nobody. A logout ends the
# sessions, not the user's processes elsewhere (an agent the service started keeps running).
console_login() {
  local s
  systemctl stop console-getty.service
  for s in $(loginctl list-sessions --no-legend | awk '$3 == "shop" || $3 == "cashier" {print $1}'); do
    loginctl terminate-session "$s"
  done
  if [ "$1" = none ]; then return 0; fi
  printf '[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin %s --noclear --keep-baud console 115200,38400,9600 $TERM\n' "$1" \
    >/etc/systemd/system/console-getty.service.d/autologin.conf
  systemctl daemon-reload
  systemctl start console-getty.service
}
active_session_of() {
  local s
  for s in $(loginctl list-sessions --no-legend | awk -v u="$1" '$3 == u {print $1}'); do
    [ "$(loginctl show-session "$s" -p State --value)" = active ] && return 0
  done
  return 1
}
no_active_session() { ! active_session_of shop && ! active_session_of cashier; }

phase_install() {
  check "user shop signed in" eventually 30 bash -c "loginctl list-sessions --no-legend | grep -q shop"
  record_sessions
  # The agent records what it plays into a file: there is no sound card here.
  mkdir -p /etc/systemd/system/orvantis.service.d
  printf '[Service]\nEnvironment=SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=%s\n' "$audio" \
    >/etc/systemd/system/orvantis.service.d/test-audio.conf
  check "install-start succeeds" env SUDO_UID="$(id -u shop)" "$exe" --install-start 1
  install -d -m 2770 -o root -g orvantis "$(dirname "$audio")"
  check "playback service active" eventually 20 systemctl is-active --quiet orvantis.service
  check "update service active" eventually 20 systemctl is-active --quiet orvantis-updater.service
  check "playback service enabled" systemctl is-enabled --quiet orvantis.service
  # systemd before 254 warns about the back-off keys at every reload; it gets units without them.
  if [ "$(systemctl --version | awk 'NR == 1 {print $2}')" -lt 254 ]; then
    check "units without the back-off keys this systemd does not know" bash -c \
      "! grep -q '^Restart\(Steps\|MaxDelaySec\)=' /etc/systemd/system/orvantis.service /etc/systemd/system/orvantis-updater.service"
    check "no warning about unknown keys at a reload" bash -c \
      "systemctl daemon-reload && ! journalctl -b --no-pager | grep -q \"orvantis.*Unknown key 'Restart\""
  else
    check "units with the restart back-off" grep -q '^RestartSteps=2' /etc/systemd/system/orvantis.service
  fi
  check "group orvantis with the desktop user" bash -c "id -nG shop | grep -qw orvantis"
  check "system user orvantis in groups orvantis and audio, no login" bash -c \
    "id -nG orvantis | grep -qw audio && [ \"\$(id -gn orvantis)\" = orvantis ] && getent passwd orvantis | grep -q ':/usr/sbin/nologin\$'"
  check "data folder root:orvantis 2775" mode_is "$data" "2775 root:orvantis"
  check "root state folder root:root 755" mode_is /var/lib/orvantis "755 root:root"
  check "updates folder root:root 755" mode_is "$updates" "755 root:root"
  check "no updates folder in the shared data folder" test ! -e "$data/updates"
  check "machine key root:orvantis 640" mode_is /etc/orvantis/machine.key "640 root:orvantis"
  check "run folder root:orvantis 2770" mode_is /run/orvantis "2770 root:orvantis"
  check "supervisor started" eventually 20 log_has "Service supervisor started"
  grep -i 'locked memory' "/proc/$(main_pid)/limits" >"$here/results/memlock-$phase.txt" 2>&1
  check "no insecure-memory warning from the services" bash -c \
    "! journalctl -b --no-pager -u orvantis.service -u orvantis-updater.service | grep -q 'insecure memory'"
  systemd-analyze security --no-pager orvantis.service >"$here/results/security-orvantis.txt" 2>&1
  systemd-analyze security --no-pager orvantis-updater.service >"$here/results/security-orvantis-updater.txt" 2>&1
  # The same services without their sandbox, for comparison.
  for unit in orvantis orvantis-updater; do
    grep -E '^\[|^(Description|After|Wants|Type|ExecStart|Restart|RestartSec|RestartSteps|RestartMaxDelaySec|StartLimitIntervalSec|KillMode|TimeoutStopSec|WantedBy)=' \
      "/etc/systemd/system/$unit.service" >"/tmp/$unit.service"
    systemd-analyze security --offline=yes --no-pager "/tmp/$unit.service" >"$here/results/security-$unit-unsandboxed.txt" 2>&1
  done

  check "autostart off" bash -c "$exe --set-autostart 0 && ! systemctl is-enabled --quiet orvantis.service"
  check "autostart off leaves the updater enabled" systemctl is-enabled --quiet orvantis-updater.service
  check "autostart on" bash -c "$exe --set-autostart 1 && systemctl is-enabled --quiet orvantis.service"

  check "stop" bash -c "systemctl stop orvantis.service && ! systemctl is-active --quiet orvantis.service"
  check "supervisor stopped in order" log_has "Service supervisor stopped"
  check "start" bash -c "systemctl start orvantis.service && systemctl is-active --quiet orvantis.service"

  check "agent started as the signed-in user" eventually 30 agent_running
  check "agent's log line" eventually 10 log_has "User audio agent started"

  # A point whose server is away, and a track in the music folder: the agent plays from there.
  offline_point_ini >"$data/Orvantis.ini"
  mkdir -p "$data/music" && cp "$here/tone.wav" "$data/music/tone.wav"
  local agent
  agent=$(agent_pid)
  kill -9 "$agent"
  check "killed agent restarted" eventually 20 agent_replaced "$agent"
  check "restart logged" log_has "User audio agent stopped, restarting"
  check "agent plays the music folder" eventually 30 log_has "tone.wav"
  check "agent's audio reaches its device" eventually 20 nonzero_bytes "$audio"

  phase_member_plants

  local before
  before=$(main_pid)
  kill -9 "$before"
  check "killed service restarted" eventually 30 service_replaced "$before"
  check "agent back after the service" eventually 30 agent_running

  sessions_followed
}

# The agent follows whoever is signed in: shop logs out, cashier (outside the player's group)
# signs in, cashier logs out and nobody is there, shop signs in again.
sessions_followed() {
  mark
  console_login none
  timed_check "logout: shop's agent stopped" 30 no_agent_of shop
  check "logout: shop's session ended" no_active_session
  check "logout logged" log_has "Session of user shop ended, stopping its audio agent"
  mark
  console_login cashier
  timed_check "second user's login: the agent follows as cashier" 30 agent_of cashier
  check "cashier is outside the group orvantis" bash -c "! id -nG cashier | grep -qw orvantis"
  check "cashier's agent has the group orvantis" agent_has_group cashier orvantis
  check "cashier's agent: progress tick advances" eventually 40 tick_advances_by cashier
  check "cashier's agent plays" eventually 20 audio_grows

  mark
  console_login none
  timed_check "nobody signed in: headless agent as orvantis" 70 agent_of orvantis
  check "cashier's agent gone" no_agent_of cashier
  check "headless agent logged" log_has "headless audio agent started as system user orvantis"
  check "headless agent: progress tick advances" eventually 40 tick_advances_by orvantis
  check "headless agent plays into the disk driver" eventually 20 audio_grows
  mark
  console_login shop
  timed_check "shop signs in: headless agent gives way" 30 no_agent_of orvantis
  timed_check "shop signs in: shop's agent back" 30 agent_of shop
  check "giving way logged" log_has "User shop signed in, the headless audio agent gives way"
  check "no zombie of a window that could not open" eventually 10 no_zombie_children
  record_sessions
}

# What a member of group orvantis (here "shop") can put in the shared folders, and root's
# services writing or opening nothing through it, with no agent restarting over and over.
as_member() { runuser -u shop -- "$@"; }
fifo_never_opened() {  # fifo_never_opened FIFO SECONDS: nobody opened FIFO to read within SECONDS
  timeout "$2" sh -c "echo opened >'$1'"
  [ $? = 124 ]
}
agent_stays() {  # agent_stays PID SECONDS: the same agent runs all that time
  local i
  for ((i = 0; i < $2; i++)); do
    [ "$(agent_pid)" = "$1" ] || { echo "agent $1 replaced by $(agent_pid) after $i s"; return 1; }
    sleep 1
  done
}
agent_starts() { grep -ac -- "Audio agent started" "$log"; }  # the agent's own line, after its checks
more_agent_starts_than() { [ "$(agent_starts)" -gt "$1" ]; }
said_once() { [ "$(grep -ac -- "$1" "$log")" = 1 ] || { grep -a -- "$1" "$log"; return 1; }; }
plant_tick_links() {  # keeps a link to TARGET at the tick file for SECONDS, whatever the agent writes
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    as_member ln -sfn "$1" "$data/logs/audio-agent-progress.tick"
    sleep 0.2
  done
}

phase_member_plants() {
  # The progress tick: the service reads it every 5 s. A pipe stands for a device node: opening it
  # is what would act on a device. It is in root's folder; links resolve there for root only.
  mkfifo /root/watchdog-standin
  plant_tick_links /root/watchdog-standin 16 &
  local planter=$!
  check "tick link: root never opens its target" fifo_never_opened /root/watchdog-standin 15
  wait "$planter"
  rm -f /root/watchdog-standin

  # The log folder swapped for a link to a folder of root's: the services' logs go nowhere there.
  mkdir -p /root/planted-logs
  as_member mv "$data/logs" "$data/logs.moved"
  as_member ln -s /root/planted-logs "$data/logs"
  systemctl restart orvantis.service orvantis-updater.service
  check "logs link: services active" eventually 20 systemctl is-active --quiet orvantis.service
  sleep 12
  check "logs link: root wrote nothing through it" bash -c '[ -z "$(ls -A /root/planted-logs)" ] || ls -la /root/planted-logs'
  check "logs link: the journal says the log cannot be written" eventually 10 bash -c \
    "journalctl --no-pager -u orvantis.service | grep -q 'cannot write the log'"
  as_member rm "$data/logs"
  as_member mv "$data/logs.moved" "$data/logs"
  local starts
  starts=$(agent_starts)
  systemctl restart orvantis.service orvantis-updater.service
  check "logs back: agent plays" eventually 30 more_agent_starts_than "$starts"

  # A folder at the agent stop flag, put there while the agent plays: no stop request, no restart
  # every second or two; the service removes it before it starts the next agent.
  local agent
  agent=$(agent_pid)
  as_member mkdir -p /run/orvantis/agent-stop/inside
  check "stop-flag folder while playing: agent plays on" agent_stays "$agent" 15
  kill -9 "$agent"
  check "stop-flag folder: agent started again" eventually 20 agent_replaced "$agent"
  agent=$(agent_pid)
  check "stop-flag folder: agent plays on after its start" agent_stays "$agent" 20
  check "stop-flag folder: removed" test ! -e /run/orvantis/agent-stop
  check "stop-flag folder: said once" said_once "Removed what was put in place of the agent stop flag"
}

status_is() { grep -Eq "^status *= *$1\$" "$updates/last_update.ini"; }

point_of_server() {  # point_of_server POINT: the player reports to the reference server as POINT
  local url
  url=$(cat "$here/server-url")
  cat >"$data/Orvantis.ini" <<INI
[network]
playlist_url=$url/api/playlists/{pointId}/{yyyyMMdd}.xml
heartbeat_url=$url/api/player/heartbeat
[playout]
station_id=$1
player_password=7654321
INI
  # The update service's first heartbeat goes out as it starts.
  systemctl restart orvantis-updater.service
}

phase_update() {
  point_of_server 111
  check "update whose manifest another key signed refused" eventually 60 status_is signature_invalid
  check "refused update not staged" test ! -e "$updates/pending_update.ini"
  check "refused update left the program alone" cmp "$exe" "$here/orvantis-original"

  point_of_server 123456789
  check "signed update applied" eventually 120 status_is applied
  check "installed program is the payload" eventually 30 cmp "$exe" "$here/payload"
  check "previous program kept beside it" cmp "$exe.previous" "$here/orvantis-original"
  check "playback service back after the update" eventually 60 systemctl is-active --quiet orvantis.service
  check "update service back after the update" eventually 60 systemctl is-active --quiet orvantis-updater.service
  check "agent plays again after the update" eventually 60 agent_running
  check "updater logged its work" log_has "Applying downloaded player update"
  check "payload and request gone" bash -c "! ls $updates/ | grep -q -e payload -e pending_update -e download"
  # The updater watches the services for 180 s, then removes its copy.
  check "updater finished" eventually 240 bash -c "! systemctl is-active --quiet orvantis-apply-update.service"
  check "no updater copy left beside the program" bash -c "! ls $(dirname "$exe") | grep OrvantisUpdater_"
}

services_active() { systemctl is-active --quiet orvantis.service && systemctl is-active --quiet orvantis-updater.service; }

# After the update above (0.2.36 installed): an old signed program under a newer label is
# refused without stopping anything; a newer signed program that fails at start is rolled back.
phase_refused_and_rolled_back() {
  point_of_server 222
  check "old signed program under a newer label refused" eventually 60 status_is not_newer
  check "refused update: services still running" services_active
  check "refused update: nothing staged" test ! -e "$updates/pending_update.ini"
  check "refused update: program unchanged" cmp "$exe" "$here/payload"

  point_of_server 333
  check "program failing at start rolled back" eventually 240 status_is rolled_back
  check "rolled back: the previous program is installed" eventually 30 cmp "$exe" "$here/payload"
  check "rolled back: services running again" eventually 60 services_active
  check "rolled back: agent plays again" eventually 60 agent_running
  check "rolled back: hash remembered" grep -q "^rolled_back=.\+" "$updates/install_history.ini"
  check "rolled back: updater finished" eventually 60 bash -c "! systemctl is-active --quiet orvantis-apply-update.service"
  check "rolled back: no probation or copies left" bash -c \
    "test ! -e $updates/probation.ini && ! ls $(dirname "$exe") | grep -q -e OrvantisUpdater_ -e '\.tmp\.'"
  check "rolled back: services still running after a while" bash -c "sleep 10; systemctl is-active --quiet orvantis.service && systemctl is-active --quiet orvantis-updater.service"
}

phase_after_reboot() {
  rm -rf /etc/systemd/system/orvantis.service.d
  check "playback service came back after the reboot" eventually 30 systemctl is-active --quiet orvantis.service
  check "update service came back after the reboot" eventually 30 systemctl is-active --quiet orvantis-updater.service
  phase_update
  phase_refused_and_rolled_back
  check "no insecure-memory warning from the services or the updater" bash -c \
    "! journalctl -b --no-pager -u orvantis.service -u orvantis-updater.service -u orvantis-apply-update.service | grep -q 'insecure memory'"
  local polkit_made=no
  grep -qx /etc/polkit-1/rules.d /etc/orvantis/made-folders 2>/dev/null && polkit_made=yes
  check "uninstall prints Services removed" bash -c "$exe --uninstall >'$here/results/uninstall.txt' && grep -qx 'Services removed' '$here/results/uninstall.txt'"
  check "uninstall names what it keeps" bash -c "grep -q '^Kept: the data folder $data' '$here/results/uninstall.txt' && grep -q '^Kept: the group orvantis' '$here/results/uninstall.txt' && grep -q '^Kept: the machine key' '$here/results/uninstall.txt'"
  check "polkit rule gone" test ! -e /etc/polkit-1/rules.d/50-orvantis.rules
  if [ "$polkit_made" = yes ]; then
    check "polkit folders installation made are gone" bash -c "test ! -e /etc/polkit-1/rules.d && test ! -e /etc/orvantis/made-folders"
  fi
  check "units gone" bash -c "! systemctl cat orvantis.service && ! systemctl cat orvantis-updater.service && test ! -e /etc/systemd/system/orvantis.service && test ! -e /etc/systemd/system/orvantis-updater.service"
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
journalctl --no-pager -u orvantis.service -u orvantis-updater.service -u orvantis-apply-update.service \
  >"$here/results/journal-$phase.txt" 2>&1 || true
