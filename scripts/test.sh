#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (on a virtual display if needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/with-display.sh ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
