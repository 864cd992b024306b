#!/usr/bin/env bash
# Builds the fuzz targets in build/fuzz (clang 14, libFuzzer with the address and undefined-behaviour
# sanitizers) and runs a campaign of each for the given number of seconds, 600 by default.
#   scripts/fuzz.sh [seconds] [target...]
# With 0 seconds it runs the quick regression check instead: every target over its committed
# corpus in fuzz/corpus/<target>/ plus a fixed number of mutations (scripts/test.sh runs the same
# check in its address sanitizer build).
# A campaign grows its working corpus in build/fuzz/campaign/<target>/ and writes each crash, hang
# or leak to build/fuzz/findings/<target>/; once fixed, the input joins fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
[ $# -gt 0 ] && shift

if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  launcher=()
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORAVEL_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target fuzzers

if [ "$seconds" -eq 0 ]; then
  exec ctest --test-dir build/fuzz --output-on-failure -j "$(nproc)" -L fuzz
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
found=()
for target in "${targets[@]}"; do
  campaign="build/fuzz/campaign/$target" findings="build/fuzz/findings/$target"
  mkdir -p "$campaign" "$findings"
  echo "== $target: $seconds s" >&2
  if ! build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict=fuzz/tokens.dict -artifact_prefix="$findings/" -print_final_stats=1 \
      "$campaign" "fuzz/corpus/$target" >"build/fuzz/campaign/$target.log" 2>&1; then
    found+=("$target")
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' "build/fuzz/campaign/$target.log" >&2 || true
done
if [ ${#found[@]} -gt 0 ]; then
  echo "Findings (see build/fuzz/findings/ and build/fuzz/campaign/<target>.log): ${found[*]}" >&2
  exit 1
fi
echo "Nothing found." >&2
