# Shared by the benchmark scripts (sourced): the programs of a build, a scratch folder removed at
# exit, and a release of random files published on the reference service (plain http on loopback).

# Builds the programs of folder $1 and sets launcher, service, publish and work (a scratch folder
# named after $2, removed with the service at exit).
benchmark_programs() {
  local build="$1"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target quarrion_launcher quarrion_service quarrion_publish >/dev/null
  launcher="$build/launcher/app/quarrion_launcher"
  service="$build/service/server/quarrion_service"
  publish="$build/service/publish/quarrion_publish"
  work=$(mktemp -d "/tmp/oravel-$2-bench.XXXXXX")
  service_pid=""
  trap benchmark_cleanup EXIT
}

benchmark_cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# $1 files of $2 KiB of random bytes, the game's required paths among them, published as the
# current release of Quarrion (signed with the test key) and served; sets release, names, origin
# and base.
benchmark_release() {
  local count="$1" kib="$2"
  release="$work/release"
  mkdir -p "$release/data"
  names=(quarrion data/combat.json data/gameplay.json data/scenes.json)
  for i in $(seq -w 1 $((count - 4))); do names+=("data/blob-$i.bin"); done
  for name in "${names[@]}"; do
    head -c $((kib * 1024)) /dev/urandom >"$release/$name"
  done
  chmod 0755 "$release/quarrion"

  "$publish" --data "$work/data" --base /quarrion-desktop --source "$release" --component game \
    --commit 0123456789abcdef0123456789abcdef01234567 --key "$PWD/service/keys/test-signing-key.pem" \
    >"$work/manifest.json" 2>"$work/publish.err" || { cat "$work/publish.err" >&2; exit 1; }

  "$service" --data "$work/data" --port 0 --plain-http >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$work/service.out" ] && break
    sleep 0.1
  done
  origin=$(head -n1 "$work/service.out")
  [ -n "$origin" ] || { echo "Le service de référence n’a pas démarré." >&2; cat "$work/service.err" >&2; exit 1; }
  base="$origin/quarrion-desktop"
}
