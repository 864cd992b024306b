#!/usr/bin/env bash
# Installs a 1 GiB release of 64 files from the reference service on loopback (plain http) with
# `quarrion_launcher --install`, downloads the same 64 objects to disk with curl, and prints both
# times (medians of five rounds), their ratio and the installation's peak resident memory.
# Usage: bash bench/install_benchmark.sh [build folder, default build/release] [MiB, default 1024]
# ORAVEL_BENCHMARK_LAUNCHER=path measures another launcher build on the same terms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
mebibytes=${2:-1024}

source bench/benchmark_release.sh
benchmark_programs "$build" install
launcher=${ORAVEL_BENCHMARK_LAUNCHER:-$build/launcher/app/quarrion_launcher}
benchmark_release 64 $((mebibytes * 16))

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The same objects with one curl, one file each, over one connection.
curl_arguments=()
while read -r hash; do
  curl_arguments+=(-o "$work/curl/$hash" "$base/objects/$hash")
done < <(python3 -c 'import json,sys; [print(f["sha256"]) for f in json.load(open(sys.argv[1]))["files"]]' \
  "$work/manifest.json")

# Five rounds, install and curl in turn, each starting from an empty folder with nothing left to
# write back from the round before (`sync`); the medians are reported, the page cache and the
# machine's other work making single figures noisy. A first round, not counted, warms up what
# generating and publishing 2 GiB just left behind (both tools are slower in it).
rounds=5
: >"$work/install.times"
: >"$work/curl.times"
: >"$work/flushed.times"
: >"$work/peaks"
for _ in $(seq 0 "$rounds"); do
  rm -rf "$work/state" "$work/curl"
  mkdir -p "$work/curl"
  sync
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$launcher" --state "$work/state" --url "$base" \
    --launcher-url "$origin/launcher" --allow-local-http --install >/dev/null 2>"$work/install.err" ||
    { tail -c 2000 "$work/install.err" >&2; exit 1; }
  minus "$(now)" "$start" >>"$work/install.times"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >>"$work/peaks"

  rm -rf "$work/state"
  sync
  start=$(now)
  curl --silent --show-error --fail "${curl_arguments[@]}"
  minus "$(now)" "$start" >>"$work/curl.times"
  # The installation returns with its release on disk; curl's files are only in the page cache
  # until flushed.
  sync "$work"/curl/*
  minus "$(now)" "$start" >>"$work/flushed.times"
done
for times in install curl flushed; do  # without the warm-up round
  tail -n +2 "$work/$times.times" >"$work/$times.counted" && mv "$work/$times.counted" "$work/$times.times"
done

install_seconds=$(median <"$work/install.times")
curl_seconds=$(median <"$work/curl.times")
flushed_seconds=$(median <"$work/flushed.times")
peak_kib=$(sort -g "$work/peaks" | tail -n1)
printf 'Installations : %s s\n' "$(paste -sd' ' "$work/install.times" | xargs printf '%.2f ')"
printf 'curl : %s s\n' "$(paste -sd' ' "$work/curl.times" | xargs printf '%.2f ')"
printf 'curl puis écriture sur disque (sync) : %s s\n' "$(paste -sd' ' "$work/flushed.times" | xargs printf '%.2f ')"
printf 'Installation (médiane) : %.2f s\n' "$install_seconds"
printf 'curl (64 objets, médiane) : %.2f s\n' "$curl_seconds"
printf 'curl puis sync (médiane) : %.2f s\n' "$flushed_seconds"
awk -v i="$install_seconds" -v c="$curl_seconds" -v f="$flushed_seconds" -v k="$peak_kib" 'BEGIN {
  printf "Rapport : %.2f (cible ≤ 1,5)\n", i / c
  printf "Rapport à curl puis sync : %.2f\n", i / f
  printf "Mémoire résidente maximale : %.1f Mio (cible ≤ 32 Mio)\n", k / 1024
}'
