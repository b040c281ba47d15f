#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmarks (on a virtual display if needed);
# prints one Markdown table and keeps a copy in build/bench.md. Options go to orsk-bench
# (--quick for a short run, --help for the rest).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the table goes to stdout.
scripts/install-deps.sh >&2
scripts/build.sh >&2
scripts/with-display.sh build/bin/orsk-bench "$@" | tee build/bench.md
