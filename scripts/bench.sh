#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmarks (on a virtual display if needed);
# prints one Markdown table and keeps a copy in build/bench.md. Options go to orsk-bench
# (--quick for a short run, --help for the rest). With --light first, runs the light section
# instead: our bake against Blender's Cycles (tools/bake/reference/light_bench.py, which takes
# --quick and --threads N), table in build/bench-light.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the table goes to stdout.
scripts/install-deps.sh >&2
scripts/build.sh >&2
# The open section measures Debian's f3d beside orsk-open, as the viewer a user would pick instead;
# it is the bench's alone, never a dependency of ours.
if ! dpkg-query -W -f='${Status}' f3d 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends f3d >&2
fi
if [ "${1:-}" = "--light" ]; then
  shift
  /usr/bin/python3 tools/bake/reference/light_bench.py --bin build/bin "$@" | tee build/bench-light.md
  exit
fi
scripts/with-display.sh build/bin/orsk-bench "$@" | tee build/bench.md
