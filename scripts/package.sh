#!/usr/bin/env bash
# Builds the Debian packages orvantis and orvantis-tools (dpkg-buildpackage -us -uc -b) into
# build/packages/, or for another CPU into build-<arch>/packages/. The version is the player's
# own, from project() in CMakeLists.txt; debian/changelog is generated here for it, so the two
# never disagree.
#
#   scripts/package.sh [--version-suffix SUFFIX] [--clean] [--arch ARCH]
#
# --arch cross-builds the packages of another Debian architecture (arm64), with the cross
# compiler and that architecture's development packages (scripts/arm64.sh installs them).
# --version-suffix appends to the package version only (the package test builds "+1" to upgrade
# to); --clean builds from scratch instead of reusing the last package build's object folder.
# Installs the build dependencies it lacks through apt-get when run as root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
suffix=""
clean=0
native_arch=$(dpkg --print-architecture)
arch=$native_arch
while [ $# -gt 0 ]; do
  case "$1" in
    --version-suffix) suffix=$2; shift 2 ;;
    --clean) clean=1; shift ;;
    --arch) arch=$2; shift 2 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project(orvantis VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "package: no version in project() of $root/CMakeLists.txt" >&2
  exit 1
fi
version="$version$suffix"

# dpkg-buildpackage writes its results beside the source folder, so it builds a copy: the
# working tree stays free of debian/ build products. The object folder is kept between runs.
outdir="$root/build"
cross=()
if [ "$arch" != "$native_arch" ]; then
  outdir="$root/build-$arch"
  cross=(-a "$arch")
fi
stage="$outdir/package-src"
src="$stage/orvantis"
fresh="$stage/fresh"
out="$outdir/packages"
mkdir -p "$src" "$out"
if [ "$clean" = 1 ]; then rm -rf -- "$src"/obj-*; fi
rm -rf -- "$fresh"
mkdir -p "$fresh"
rm -f "$stage"/*.deb "$stage"/*.buildinfo "$stage"/*.changes
# Every file git knows or would add.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c 'for f; do if [ -e "$f" ]; then printf "%s\0" "$f"; fi; done' sh) |
  tar -C "$root" --null -T - -cf - | tar -C "$fresh" --touch -xf -
# The copy takes only what changed, with the time of this run, and keeps the time of what did not:
# the kept objects are then rebuilt exactly when their sources changed, even when a source was
# edited while the last build ran (its own time would look older than that build's objects).
(cd "$src" && find . -path './obj-*' -prune -o \( -type f -o -type l \) -print) | while IFS= read -r f; do
  [ -e "$fresh/$f" ] || [ -L "$fresh/$f" ] || rm -f -- "$src/$f"
done
(cd "$fresh" && find . \( -type f -o -type l \) -print) | while IFS= read -r f; do
  if ! cmp -s -- "$fresh/$f" "$src/$f"; then
    mkdir -p -- "$(dirname "$src/$f")"
    rm -f -- "$src/$f"
    cp -P -- "$fresh/$f" "$src/$f"
    chmod --reference="$fresh/$f" -- "$src/$f" 2>/dev/null || true
  fi
done
find "$src" -mindepth 1 -depth -type d -empty ! -path "$src/obj-*" -delete
rm -rf -- "$fresh"

cat >"$src/debian/changelog" <<CHANGELOG
orvantis ($version) stable; urgency=medium

  * Built from the player's source by scripts/package.sh.

 -- Orvantis packaging <packaging@orvantis.invalid>  $(date -R)
CHANGELOG

if ! command -v dpkg-buildpackage >/dev/null; then
  if [ "$(id -u)" != 0 ]; then echo "package: install dpkg-dev first" >&2; exit 1; fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null
fi
if ! (cd "$src" && dpkg-checkbuilddeps "${cross[@]}" >/dev/null 2>&1); then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-remove "${cross[@]}" "$src" >/dev/null
  else
    (cd "$src" && dpkg-checkbuilddeps "${cross[@]}") || { echo "package: install the build dependencies above first" >&2; exit 1; }
  fi
fi

flags=(-us -uc -b "${cross[@]}")
# Without the clean step the kept object folder is built on incrementally.
if compgen -G "$src/obj-*" >/dev/null; then flags+=(-nc); fi
# A cross build cannot run what it builds; the tests are not part of the package build anyway.
options="parallel=${PACKAGE_JOBS:-2} ${DEB_BUILD_OPTIONS:-}"
if [ ${#cross[@]} -gt 0 ]; then options="$options nocheck"; fi
(cd "$src" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage "${flags[@]}")

rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
cp "$stage"/*.deb "$stage"/*.buildinfo "$stage"/*.changes "$out/"
echo "package: built version $version for $arch:"
ls -1 "$out"/*.deb
