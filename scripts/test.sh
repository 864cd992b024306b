#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (the system's compiler) and its Windows
# syntax check, the Windows build's tests under Wine, the address and undefined-behaviour sanitizer
# build, and the thread sanitizer build for the threaded tests. The sanitizer builds use clang,
# which compiles instrumented code in two thirds of GCC's time; the address sanitizer build also
# builds the fuzz targets, each run there over its committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# Many tests wait on programs they start, on loopback sockets and on timers rather than on the
# processor: six jobs per core keep both busy (measured on 2 cores: the normal build's tests take
# 88 s with 12 jobs, 100 s with 8, 94 s with 16). The address sanitizer's tests keep the processor
# busy with four per core already; more only adds contention (176 s with 8 jobs, 185 s with 12).
test_jobs=$((jobs * 6))
sanitizer_test_jobs=$((jobs * 4))

# CTest starts first the tests that took longest in the earlier runs of a build folder. A clone
# without runs of its own starts from the durations kept in scripts/test-timings
# (scripts/save-test-timings.sh refreshes them); otherwise the tests that mostly wait, started
# last, end the run with the processor idle (measured: 110 s against 88 s for the normal build).
seed_test_timings() {  # build folder, timings name
  local costs="$1/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ] && [ -f "scripts/test-timings/$2.txt" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "scripts/test-timings/$2.txt" "$costs"
  fi
}

# The compiler cache is keyed on paths relative to this clone, so a clone in another folder reuses
# what an earlier one compiled.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure_and_build() {  # folder, sanitizers, compiler (default or clang), [targets...]
  local folder="$1" sanitizers="$2" compilers=()
  [ "$3" = clang ] && compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
  shift 3
  # Line tables only (-g1): backtraces, crash dumps and profilers still name functions and lines,
  # and the full debug information, a quarter of a library's compile time, is not written.
  # Sanitizer builds use -O1: quicker to build, still readable reports.
  local flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
  [ -n "$sanitizers" ] && flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
  cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORAVEL_SANITIZE="$sanitizers" \
    "${compilers[@]}" "${launcher[@]}" "${flags[@]}" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$folder" -j "$jobs" --target "$@"
  else
    cmake --build "$folder" -j "$jobs"
  fi
}

configure_and_build build/release "" default
seed_test_timings build/release release

# The Windows syntax check: the engine, the launcher's code outside its window and the bootstrap
# compile with mingw-w64 against the platform layer's neutral headers (cmake/OravelWindowsSyntaxCheck.cmake).
cmake -S . -B build/release -DORAVEL_WINDOWS_SYNTAX_CHECK=ON >/dev/null
cmake --build build/release -j "$jobs" --target windows_syntax_check

# The sanitizer builds compile at the lowest priority while the normal build's tests run: they take
# the processor time those tests leave idle while they wait, and little else.
sanitizer_builds() {
  renice -n 19 -p "$BASHPID" >/dev/null
  configure_and_build build/asan "address;undefined" clang
  # Only the threaded tests (and the programs they start) are built with the thread sanitizer.
  configure_and_build build/tsan "thread" clang launcher_library_test updates_test launcher_online_test
}
mkdir -p build
set -m  # its own process group, so that a failed run stops its compilers too
sanitizer_builds > build/sanitizer-builds.log 2>&1 &
builds=$!
set +m
trap 'kill -- "-$builds" 2>/dev/null || true' EXIT
ctest --test-dir build/release --output-on-failure -j "$test_jobs" --timeout 600

# The Windows build (mingw-w64, cmake/toolchain-mingw-w64.cmake) and its tests under Wine: a private
# prefix made once in the build folder and kept, no display, one wineserver for the whole stage.
# The Windows launcher's command-line modes that need no service, on the prefix's own user folder
# (the roaming application data): each prints its JSON document and exits with 0; started without a
# mode it says in French that its window is not yet there and exits with 1.
windows_command_line() {  # wine
  local launcher=build/windows/launcher/app/quarrion_launcher.exe log=build/windows/command-line.log output code
  expect_output() {  # expected exit code, expected text, wine, arguments...
    local expected_code="$1" expected="$2"
    shift 2
    code=0
    "$1" "$launcher" "${@:2}" </dev/null >"$log" 2>&1 || code=$?
    output=$(tr -d '\r' <"$log")
    if [ "$code" != "$expected_code" ] || [[ "$output" != *"$expected"* ]]; then
      echo "quarrion_launcher.exe ${*:2}: exit $code, expected $expected_code with \"$expected\": $output" >&2
      return 1
    fi
  }
  expect_output 0 '"platform":"windows-x64"' "$1" --launcher-version &&
    expect_output 1 "La fenêtre du lanceur n’est pas encore disponible sur ce système." "$1" &&
    expect_output 0 '"logicalCores":' "$1" --machine-info &&
    expect_output 0 '{}' "$1" --download-status &&
    expect_output 0 '"sent":' "$1" --telemetry-flush &&
    echo "Windows command line: --launcher-version, no mode, --machine-info, --download-status, --telemetry-flush passed."
}

windows_stage() {
  cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${launcher[@]}" >/dev/null
  cmake --build build/windows -j "$jobs" --target windows_stage_programs
  local wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
  export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all
  unset DISPLAY WAYLAND_DISPLAY
  [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init </dev/null >/dev/null 2>&1
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true  # one may run for this prefix already
  # The prefix's services start now, with no output of ours: started by a test program, they would
  # keep its output open after it ends and CTest would wait for them.
  "$wine" wineboot </dev/null >/dev/null 2>&1
  # Suites not yet ported to Windows: their tests make symbolic links (which Wine cannot make),
  # name the Linux programs, or read the display adapters through Linux files.
  local pending='^(CleanupTest|ClientState|AtomicJson|EnsureDirectory\..*|ResolvedLocation\..*|ValidateManifest|PlayerMessage|ReleaseHoldTest|DisplayAdapters)$'
  local status=0
  ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 -L '^windows$' -E "$pending" || status=$?
  windows_command_line "$wine" || status=$?
  "$wineserver" -k || true
  return "$status"
}
windows_stage
builds_status=0
wait "$builds" || builds_status=$?
trap - EXIT
cat build/sanitizer-builds.log
[ "$builds_status" -eq 0 ] || { echo "The sanitizer builds failed." >&2; exit "$builds_status"; }

seed_test_timings build/asan asan
# Leak detection is on, except for the window tests (their test property turns it off).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  ctest --test-dir build/asan --output-on-failure -j "$sanitizer_test_jobs" --timeout 900 -LE benchmark

seed_test_timings build/tsan tsan
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" --timeout 900 -L threaded
