# Checks of the container tests' inside scripts (tests/systemd/inside.sh, tests/package/inside.sh),
# sourced there. Each check writes one line "PASS name" or "FAIL name: detail" to $results.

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

# Waits up to N seconds for a command to succeed (however long each try takes).
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  "$@"
}

mode_is() { [ "$(stat -c '%a %U:%G' "$1")" = "$2" ] || { stat -c '%a %U:%G' "$1"; return 1; }; }
main_pid() { systemctl show -p MainPID --value "${1:-orvantis.service}"; }
agent_pid_of() { ps -o pid=,user=,args= -C orvantis | awk -v u="$1" '$2 == u && $4 == "--agent" {print $1}' | head -1; }
nonzero_bytes() { [ "$(tr -d '\0' <"$1" | head -c 1 | wc -c)" = 1 ]; }

# A point whose server is away (nothing listens on port 9): the player plays its music folder.
offline_point_ini() {
  cat <<INI
[network]
playlist_url=http://127.0.0.1:9/api/playlists/{pointId}/{yyyyMMdd}.xml
heartbeat_url=http://127.0.0.1:9/api/player/heartbeat
[playout]
station_id=123456789
player_password=7654321
INI
}
