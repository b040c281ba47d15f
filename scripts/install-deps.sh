#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orsk MultiPass need.
# Idempotent: installs only what is missing; refreshes the package lists only when they are absent.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri freeglut3-dev
  # the scene baker
  libembree-dev libstb-dev
  # the importer's charts: sparse least squares for the conformal maps (header-only)
  libeigen3-dev
  # the importer: Assimp reads the model formats
  libassimp-dev
  # tests: real models in many formats (read by a few tests only, never shipped)
  assimp-testmodels
  # tests: GoogleTest, a virtual display, a window manager, synthetic input
  libgtest-dev xvfb xauth openbox libx11-dev libxtst-dev
  # tests: keyboard layouts (setxkbmap, xkbcomp) and a locale with a decimal comma (localedef)
  x11-xkb-utils xkb-data locales
  # scripts and manual checks
  xdotool wmctrl x11-utils imagemagick
  # tests: gio opens a model file by its MIME type, as a file manager does, from the MIME database
  libglib2.0-bin shared-mime-info
  # the Debian package and its checks: dependencies from the binaries (dpkg-shlibdeps, file),
  # the menu entry's and metainfo's validators, lintian, and man for the manual pages
  dpkg-dev file desktop-file-utils appstream lintian man-db
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the light reference: Cycles bakes the same scene (large: about 150 MB to fetch, 580 MB installed)
  blender python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]; then
  $sudo apt-get update
fi
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
