#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer on the bundled scene. Without a display
# it runs the viewer on a virtual one for a few seconds and saves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
viewer=build/bin/orsk-multipass
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$viewer"
fi
shot="$(pwd)/build/screenshot.png"
echo "No display: running the viewer on a virtual one (Xvfb) and taking a screenshot." >&2
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" & pid=$!
  for _ in $(seq 100); do id=$(xdotool search --name "^Orsk Ejemplo 4 \(MultiPass\)$" 2>/dev/null | head -1); [ -n "$id" ] && break; sleep 0.1; done
  # SHOT_SIZE=800x600 resizes the window first, as for the picture in the README.
  [ -n "$id" ] && [ -n "${SHOT_SIZE:-}" ] && xdotool windowsize "$id" "${SHOT_SIZE%x*}" "${SHOT_SIZE#*x}"
  sleep "${SHOT_DELAY:-2}"
  [ -n "$id" ] && /usr/bin/import -window "$id" -depth 8 "$2"
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' bash "$viewer" "$shot"
[ -f "$shot" ] || { echo "The viewer did not open its window; no screenshot." >&2; exit 1; }
echo "Screenshot: $shot"
