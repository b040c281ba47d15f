#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for SECONDS (default 60)
# on a copy of its committed seed corpus. Crashes are written to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DORSK_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(sed -n 's/^foreach(target \(.*\))$/\1/p' fuzz/CMakeLists.txt)
for t in $targets; do cmake --build build-fuzz -j "$(nproc)" --target "fuzz_$t"; done
mkdir -p build-fuzz/findings
for t in $targets; do
  work="build-fuzz/corpus/$t"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "== fuzz_$t for ${seconds}s"
  # A header may claim up to 2 GB of pixels that the loader zero-fills, hence the allocation limit;
  # Assimp's readers reserve what a file's counts claim, up to a few GB, before they find it short.
  limit=2200
  [ "$t" = import ] && limit=8192
  # Leaks inside Mesa's and Qt's libraries are not ours; the same list as the sanitizer tests.
  log="build-fuzz/findings/$t.log"
  status=0
  LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizer-suppressions.txt:print_suppressions=0" \
    build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -timeout=120 -max_len=4096 -rss_limit_mb=8192 -malloc_limit_mb="$limit" \
      -artifact_prefix=build-fuzz/findings/"$t"- -print_final_stats=1 "$work" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    # What failed, where in our code, and the input itself: a CI log is all there is to go on.
    grep -a -E "ERROR|SUMMARY|Test unit written| in orsk::|LLVMFuzzerTestOneInput" "$log" | head -n 30
    unit=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -n 1)
    [ -n "$unit" ] && [ -f "$unit" ] && { echo "the input, base64:"; base64 -w 100 "$unit"; }
    exit "$status"
  fi
  tail -n 14 "$log"
done
