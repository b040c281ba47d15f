#!/usr/bin/env bash
# Draws the menu icon from the viewer's own picture of the bundled scene: the gate tower from the
# start position, cut square, corners rounded, in the hicolor sizes under packaging/icons/.
# Run it again when the scene's look changes, and commit the PNGs it writes.
set -euo pipefail
cd "$(dirname "$0")/.."
# A square window, always on a virtual display, so the picture does not depend on the desktop.
shot=$(env -u DISPLAY SHOT_SIZE=1024x1024 SHOT_DELAY=3 scripts/run.sh | sed -n 's/^Screenshot: //p')
[ -f "$shot" ] || { echo "make-icons.sh: no screenshot" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tower, its roofs and some of the square below it, clear of the frame-rate counter.
convert "$shot" -crop 640x640+192+60 +repage -resize 512x512 \
  \( -size 512x512 xc:none -fill white -draw "roundrectangle 0,0 511,511 72,72" \) \
  -alpha set -compose DstIn -composite "$work/master.png"
for size in 16 22 24 32 48 64 128 256; do
  dir=packaging/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  # No time stamps in the files, so drawing them again from the same picture changes nothing.
  convert "$work/master.png" -filter Lanczos -resize ${size}x${size} -strip \
    -define png:exclude-chunks=date,time "$dir/orsk-multipass.png"
  echo "$dir/orsk-multipass.png"
done
