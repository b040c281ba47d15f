#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package with CPack in build/package/;
# prints the package's path (everything else goes to stderr).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
scripts/build.sh >&2
rm -rf build/package
cpack -G DEB --config build/CPackConfig.cmake -B build/package >&2
# CPack's staging copy is not needed once the package exists.
rm -rf build/package/_CPack_Packages
ls "$(pwd)"/build/package/*.deb
