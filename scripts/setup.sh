#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: apt-get runs only when a package is missing.
#   scripts/setup.sh [--libraries]   (--libraries: only lists the library packages, one a line)
set -euo pipefail

# The build machine's programs: compilers, build tools, and what the tests start or call.
tools=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  ffmpeg curl
  # The PulseAudio server and its tools that the tests start on their own to play into and
  # record from.
  pulseaudio pulseaudio-utils
  # The operator window's artwork rendered from SVG at build time, the metric-compatible face its
  # Arial fonts resolve to, and the X server the screenshot test shows it on.
  librsvg2-bin fonts-liberation2 xvfb xauth
)
# Header-only, the same for every CPU.
headers=(nlohmann-json3-dev)
# The libraries the program and its tests link: scripts/arm64.sh installs these for arm64 too.
libraries=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libpugixml-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libsdl2-dev
  libebur128-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsystemd-dev
  # The sound server's state.
  libpulse-dev
  # The operator window: Qt 6 Widgets and its xcb and offscreen platforms.
  qt6-base-dev qt6-qpa-plugins libgl-dev
)

if [ "${1:-}" = "--libraries" ]; then
  printf '%s\n' "${libraries[@]}"
  exit 0
fi
packages=("${tools[@]}" "${headers[@]}" "${libraries[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
