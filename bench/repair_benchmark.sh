#!/usr/bin/env bash
# Repairs an installed release of N files (1 GiB of 64 files by default) with
# `quarrion_launcher --install` (installing the release in force again is its repair), against
# `sha256sum` of the same files: an intact release, page cache warm then cold, and a release with
# one damaged file. Prints the medians of three rounds, their ratio, the bytes each repair wrote
# and which release files it changed.
# Usage: bash bench/repair_benchmark.sh [build folder, default build/release] [MiB, default 1024] [files, default 64]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
mebibytes=${2:-1024}
count=${3:-64}
[ "$count" -ge 5 ] || { echo "Au moins 5 fichiers." >&2; exit 1; }

source bench/benchmark_release.sh
benchmark_programs "$build" repair
file_kib=$((mebibytes * 1024 / count))
benchmark_release "$count" "$file_kib"

repair() {
  /usr/bin/time -v -o "$work/time.txt" "$launcher" --state "$work/state" --url "$base" \
    --launcher-url "$origin/launcher" --allow-local-http --install >/dev/null 2>"$work/install.err" ||
    { tail -c 2000 "$work/install.err" >&2; exit 1; }
}
repair  # the installation itself
installed=$(ls -d "$work/state/releases/"*/)
files=()
for name in "${names[@]}"; do files+=("$installed$name"); done

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Inode, size and modification time of every file of the state folder: what a write changes.
stamps() { find "$work/state" -type f -printf '%P %i %s %T@\n' | sort; }
# Drops the release's pages from the page cache (clean pages only, no privilege needed).
drop_cache() {
  sync
  python3 - "${files[@]}" <<'PY'
import os, sys
for path in sys.argv[1:]:
    descriptor = os.open(path, os.O_RDONLY)
    os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(descriptor)
PY
}
# Seconds of one command, appended to a file.
timed() {
  local into=$1
  shift
  local start
  start=$(now)
  "$@"
  minus "$(now)" "$start" >>"$work/$into"
}
written_kib() { awk -F': ' '/File system outputs/ { print $2 / 2 }' "$work/time.txt"; }

rounds=3
for kind in warm cold; do
  : >"$work/repair-$kind"
  : >"$work/sha-$kind"
  for _ in $(seq 1 "$rounds"); do
    if [ "$kind" = cold ]; then drop_cache; else cat "${files[@]}" >/dev/null; fi
    before=$(stamps)
    timed "repair-$kind" repair
    [ "$(stamps)" = "$before" ] || { echo "Une réparation sans dommage a écrit dans le dossier." >&2; exit 1; }
    echo "$(written_kib)" >>"$work/written-$kind"
    if [ "$kind" = cold ]; then drop_cache; fi
    timed "sha-$kind" sha256sum "${files[@]}" >/dev/null
  done
done

# One damaged file (one byte changed in the middle): only it is written again.
: >"$work/repair-damaged"
: >"$work/written-damaged"
victim="${files[5]}"
for _ in $(seq 1 "$rounds"); do
  printf 'x' | dd of="$victim" bs=1 seek=$((file_kib * 512)) conv=notrunc status=none
  before=$(stamps)
  timed repair-damaged repair
  written_kib >>"$work/written-damaged"
  changed=$({ diff <(echo "$before") <(stamps) || true; } | awk '/^>/ { print $2 }' | sort -u | paste -sd' ')
done

printf 'Version de %d Mio en %d fichiers\n' "$mebibytes" "$count"
for kind in warm cold; do
  r=$(median <"$work/repair-$kind")
  s=$(median <"$work/sha-$kind")
  w=$(median <"$work/written-$kind")
  label=$([ "$kind" = warm ] && echo "cache chaud" || echo "cache froid")
  printf 'Réparation intacte, %s : %.2f s, sha256sum : %.2f s, rapport %.2f, écrit %s Kio\n' \
    "$label" "$r" "$s" "$(awk -v a="$r" -v b="$s" 'BEGIN { print a / b }')" "$w"
done
printf 'Réparation d’un fichier endommagé : %.2f s, écrit %s Kio (un fichier : %d Kio), fichiers changés : %s\n' \
  "$(median <"$work/repair-damaged")" "$(median <"$work/written-damaged")" "$file_kib" "$changed"
