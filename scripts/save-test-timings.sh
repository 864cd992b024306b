#!/usr/bin/env bash
# Keeps the test durations of the last runs of scripts/test.sh in scripts/test-timings/, from which
# a clone without runs of its own orders its first one (see test.sh). Run after a full test run
# when tests were added, removed or became much slower or faster.
set -euo pipefail
cd "$(dirname "$0")/.."
for build in release asan tsan; do
  costs="build/$build/Testing/Temporary/CTestCostData.txt"
  [ -f "$costs" ] || { echo "no test run in build/$build" >&2; exit 1; }
  # CTest's own file: "name runs seconds" lines, then "---" and the tests that failed last.
  sed '/^---$/,$d' "$costs" | LC_ALL=C sort > "scripts/test-timings/$build.txt"
done
