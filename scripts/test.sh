#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the address and undefined-behaviour
# sanitizer build, and the thread sanitizer build for the threaded tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
configure_and_build() {  # folder, sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORAVEL_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j "$jobs"
}

configure_and_build build/release ""
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

configure_and_build build/asan "address;undefined"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900 -LE benchmark

configure_and_build build/tsan "thread"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 900 -L threaded
