#!/usr/bin/env bash
# Bakes the town, the room, the sample house and (where assimp-testmodels is installed) the Collada
# duck with fixed settings into a scratch folder and prints a short checksum of every file written,
# for telling whether a change to the baker keeps its output byte for byte:
#   scripts/bake-checksums.sh build/bin > before.txt; (change, rebuild); scripts/bake-checksums.sh build/bin | diff before.txt -
set -euo pipefail
bin=$(realpath "${1:-build/bin}")
work=$(mktemp -d "${TMPDIR:-/tmp}/orsk-sums.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/orsk-sample-house" house.gltf >/dev/null
bake() { "$bin/orsk-bake" --threads 4 --samples 16 "$@" >/dev/null 2>&1; }
bake --out town --lightmap-size 512
bake --out room --scene room --lightmap-size 256
bake --import house.gltf --out house --lightmap-size 512
duck=/usr/share/assimp/models/Collada/duck.dae
[ -f "$duck" ] && bake --import "$duck" --out duck --lightmap-size 512
for d in town room house duck; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    case "$f" in */orsk-multipass) continue ;; esac
    echo "$f $(sha256sum < "$f" | cut -c1-16)"
  done
done | sort
