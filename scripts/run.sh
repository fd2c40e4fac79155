#!/usr/bin/env bash
# The player's main job as a demo: sets up and builds what it runs, writes a schedule that starts
# in a few seconds to a local reference server, and runs the player (`orvantis --console`) in the
# foreground with the caller's own rights. Ctrl+C stops the player and the server.
#
#   scripts/run.sh [--start-in SECONDS] [--items N] [--wav]
#
# Everything it makes lives in build/demo/ and is made afresh at each run: server/ (the server's
# folder and its records), player/ (the player, its Orvantis.ini and data folder) and output.wav
# when there is no audio device (or with --wav).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
demo="$build/demo"
server_dir="$demo/server"
player_dir="$demo/player"
data_dir="$player_dir/data"
raw_file="$demo/output.raw"
wav_file="$demo/output.wav"
point_id=123456789
password=7654321  # not inside the point ID, which the log would then mask

start_in=20
items=6
force_wav=0

capture=0
sound=""
wav_note=""
player_env=()
server_url=""
server_pid=""
player_pid=""
tail_pid=""
player_status=0
stop_requested=0

usage() {
  cat <<EOF
usage: scripts/run.sh [--start-in SECONDS] [--items N] [--wav]
  --start-in  seconds from when the schedule is made until the first item plays (default $start_in)
  --items     how many items to schedule, one of them an ad (2-20, default $items)
  --wav       capture the sound to build/demo/output.wav even when there is an audio device
EOF
}

parse_args() {
  while [ $# -gt 0 ]; do
    case $1 in
      --start-in) start_in=${2:?--start-in needs a number of seconds}; shift 2 ;;
      --items) items=${2:?--items needs a number}; shift 2 ;;
      --wav) force_wav=1; shift ;;
      -h | --help) usage; exit 0 ;;
      *) usage >&2; exit 1 ;;
    esac
  done
}

build_programs() {
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target orvantis orvantis-refserver orvantis-demo orvantis-inspect
}

make_demo() {
  rm -rf -- "$server_dir" "$player_dir" "$raw_file" "$wav_file"
  mkdir -p "$demo"
  echo "Making the demo schedule and its audio in $server_dir ..."
  if ! "$build/orvantis-demo" make --folder "$server_dir" --point "$point_id" --password "$password" \
      --start-in "$start_in" --items "$items" >"$demo/made.txt"; then
    cat "$demo/made.txt"
    return 1
  fi
}

start_server() {
  : >"$demo/server.url"
  # A session of its own: Ctrl+C reaches the player, which still sends its last events to the
  # server before the script stops the server.
  setsid "$build/orvantis-refserver" --folder "$server_dir" --port 0 --verbose >"$demo/server.url" 2>"$demo/server.log" &
  server_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    # The server prints its base URL as one line once it listens.
    if IFS= read -r server_url <"$demo/server.url"; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The reference server did not start; see $demo/server.log" >&2
  return 1
}

install_player() {
  mkdir -p "$player_dir"
  cp "$build/orvantis" "$player_dir/orvantis"
  # Beside the player's Orvantis.ini, so that it reads the player's settings and sidecars.
  cp "$build/orvantis-inspect" "$player_dir/orvantis-inspect"
  cat >"$player_dir/Orvantis.ini" <<EOF
[storage]
data_dir=$data_dir

[network]
playlist_url=$server_url/api/playlists/{pointId}/{yyyyMMdd}.xml
audio_base_url=$server_url/media/
heartbeat_url=$server_url/api/player/heartbeat
log_upload_url=$server_url/api/player/logs
heartbeat_seconds=10
refresh_seconds=60

[playout]
station_id=$point_id
player_password=$password
EOF
}

# A PulseAudio or PipeWire socket of this user, or an ALSA playback device it may open.
has_audio_device() {
  local runtime=${XDG_RUNTIME_DIR:-} pcm
  if [ -n "$runtime" ] && { [ -S "$runtime/pulse/native" ] || [ -S "$runtime/pipewire-0" ]; }; then
    return 0
  fi
  for pcm in /dev/snd/pcmC*D*p; do
    if [ -r "$pcm" ] && [ -w "$pcm" ]; then return 0; fi
  done
  return 1
}

choose_output() {
  if [ "$force_wav" = 0 ] && has_audio_device; then
    sound="the default audio device"
    return
  fi
  capture=1
  player_env=(SDL_AUDIODRIVER=disk "SDL_DISKAUDIOFILE=$raw_file")
  if [ "$force_wav" = 1 ]; then
    sound="captured, written to $wav_file when the player stops"
  else
    sound="no audio device here: captured, written to $wav_file when the player stops"
  fi
}

# The user units of the sound server that plays here, for the banner's "stop" line.
sound_server_units() {
  if [ -S "${XDG_RUNTIME_DIR:-}/pipewire-0" ]; then
    echo "pipewire.socket pipewire-pulse.socket pipewire pipewire-pulse"
  else
    echo "pulseaudio.socket pulseaudio"
  fi
}

# How to take the sound away and what then shows; only when the player plays to a real device.
print_output_health() {
  [ "$capture" = 0 ] || return 0
  local units
  units=$(sound_server_units)
  cat <<EOF
Take the sound away
  mute     pactl set-sink-mute @DEFAULT_SINK@ 1    (0 to unmute)
  no sink  unplug the speakers, or pactl set-card-profile CARD off    (CARD: pactl list short cards)
  stop     systemctl --user stop $units    (start to bring it back)
  then     log "Audio output lost: <reason>", and "Audio output restored after <N> ms" once it sounds again;
           status audio_output=muted, no_sink or no_device, ok again after;
           server "audio" in records/heartbeats.ndjson (curl -s $server_url/admin/points/$point_id/audio),
                  output_lost and output_restored in records/events.ndjson
EOF
}

print_banner() {
  cat <<EOF

=== Orvantis demo ===
Server  $server_url serves $server_dir
Player  $player_dir/orvantis --console (settings: Orvantis.ini beside it)
Sound   $sound
Plays   (items fade into each other; times are local)
EOF
  grep -E '^  [0-9]{2}:[0-9]{2}:[0-9]{2}' "$demo/made.txt" || echo "  (see $demo/made.txt)"
  cat <<EOF
Levels  mastered 20 LU apart, hot and quiet in turn; the player measures each file once (EBU R128)
        and plays every one at -18 LUFS, so they sound even:
EOF
  sed -nE 's/^(media\/[^:]+): .*(mastered at [-0-9.]+ LUFS).*$/  \1  \2/p' "$demo/made.txt"
  cat <<EOF
  why      grep -E 'Loudness measured|Level of' $data_dir/logs/Orvantis.log
  inspect  $player_dir/orvantis-inspect loudness $data_dir/music/*.mp3 $data_dir/ad/*.mp3
  off      loudness_normalization=0 under [playout] in $player_dir/Orvantis.ini: as mastered
Steer it from the server (the player obeys at its next heartbeat, within 10 s)
  stop     curl -sd '{"desiredState":"stopped"}' $server_url/admin/points/$point_id/desired-state
  start    curl -sd '{"desiredState":"playing"}' $server_url/admin/points/$point_id/desired-state
  refresh  curl -sd '{"type":"refresh_playlist"}' $server_url/admin/commands/$point_id
  logs     curl -sd '{"type":"request_logs"}' $server_url/admin/commands/$point_id; sleep 11; curl -s $server_url/admin/logs/$point_id
  away     curl -sd '{"pathPrefix":"/api/","kind":"drop","times":-1}' $server_url/admin/faults
  back     curl -sX DELETE $server_url/admin/faults
EOF
  print_output_health
  cat <<EOF
Look at
  log      $data_dir/logs/Orvantis.log (followed below)
  journal  $data_dir/logs/playback_events_pending.ndjson
  status   $data_dir/cache/runtime_status.ini
  server   $server_dir/records/ (heartbeats, events, logs), requests in $demo/server.log
Ctrl+C stops the player and the server.

EOF
}

# Ctrl+C before the player runs ends the script (the EXIT trap stops the server); once it runs,
# the wait for it returns and the player is stopped in order.
on_signal() {
  stop_requested=1
  [ -n "$player_pid" ] || exit 130
}

run_player() {
  env "${player_env[@]}" "$player_dir/orvantis" --console &
  player_pid=$!
  tail -n +1 -F --pid="$player_pid" "$data_dir/logs/Orvantis.log" 2>/dev/null &
  tail_pid=$!
  # Returns when the player ends by itself, or at Ctrl+C (the trap interrupts the wait).
  wait "$player_pid" || player_status=$?
  if [ "$stop_requested" = 1 ]; then
    player_status=0
    end_process "$player_pid" TERM || player_status=$?
  fi
  player_pid=""
}

# Signals one process, waits up to 10 s for it to end (then kills it), and returns its status.
# The player gets SIGTERM: a shell that runs this script in the background leaves SIGINT ignored
# in its children, and the player keeps an ignored signal ignored.
end_process() {
  local pid=$1 signal=$2 i
  kill -s "$signal" "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -s KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null
}

stop_all() {
  if [ -n "$player_pid" ]; then end_process "$player_pid" TERM || true; player_pid=""; fi
  if [ -n "$server_pid" ]; then end_process "$server_pid" TERM || true; server_pid=""; fi
  if [ -n "$tail_pid" ]; then
    sleep 0.5  # the last log lines
    end_process "$tail_pid" TERM || true
    tail_pid=""
  fi
}

finish_capture() {
  [ "$capture" = 1 ] || return 0
  if [ ! -s "$raw_file" ]; then
    wav_note="no sound was captured: the player played nothing"
    return 0
  fi
  # SDL's disk driver writes what the device would play: float32 little-endian, stereo, 48 kHz.
  ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 48000 -ac 2 -i "$raw_file" \
    -c:a pcm_s16le "$wav_file"
  rm -f -- "$raw_file"
  wav_note=$wav_file
}

print_summary() {
  echo
  if [ "$stop_requested" = 1 ]; then
    echo "Stopped the player and the server."
  else
    echo "The player ended by itself with exit code $player_status; the server is stopped."
  fi
  [ "$capture" = 1 ] && echo "  WAV      $wav_note"
  echo "  records  $server_dir/records/"
  echo "  log      $data_dir/logs/Orvantis.log"
  echo "  journal  $data_dir/logs/playback_events_pending.ndjson"
}

main() {
  parse_args "$@"
  trap stop_all EXIT
  build_programs
  make_demo
  trap on_signal INT TERM HUP
  start_server
  install_player
  choose_output
  print_banner
  run_player
  stop_all
  finish_capture
  print_summary
  return "$player_status"
}

main "$@"
