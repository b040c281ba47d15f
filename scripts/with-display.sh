#!/usr/bin/env bash
# Runs a command on the current display, or, when there is none, on a virtual one (Xvfb) with the
# openbox window manager, which the minimise and close tests need.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
echo "No display: running on a virtual one (Xvfb)." >&2
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  "$@"; status=$?
  kill $wm 2>/dev/null || true
  exit $status' bash "$@"
