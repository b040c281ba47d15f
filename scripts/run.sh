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
# A picture from an earlier run must never pass for this one's.
rm -f "$shot"
echo "No display: running the viewer on a virtual one (Xvfb) and taking a screenshot." >&2
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" & pid=$!
  id=
  for _ in $(seq 100); do
    id=$(xdotool search --name "^Orsk Ejemplo 4 \(MultiPass\)$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && break
    # A viewer that has ended will open no window: its own line on stderr says why.
    kill -0 $pid 2>/dev/null || { wait $pid; exit $(( $? ? $? : 1 )); }
    sleep 0.1
  done
  if [ -z "$id" ]; then kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 1; fi
  # SHOT_SIZE=800x600 resizes the window first, as for the picture in the README.
  [ -n "${SHOT_SIZE:-}" ] && xdotool windowsize "$id" "${SHOT_SIZE%x*}" "${SHOT_SIZE#*x}"
  sleep "${SHOT_DELAY:-2}"
  # The window must still be there: a viewer that died meanwhile leaves no picture of itself.
  kill -0 $pid 2>/dev/null || { wait $pid; exit $(( $? ? $? : 1 )); }
  /usr/bin/import -window "$id" -depth 8 "$2" || { kill $pid 2>/dev/null; exit 1; }
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' bash "$viewer" "$shot" || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$shot" ]; then
  rm -f "$shot"
  echo "run.sh: the viewer did not start on the virtual display (status $status); no screenshot." >&2
  exit 1
fi
echo "Screenshot: $shot"
