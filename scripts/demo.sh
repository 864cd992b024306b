#!/usr/bin/env bash
# The demo: builds the release configuration, publishes the sample games and a launcher release
# into a temporary data folder, starts the reference studio service on loopback, then runs the
# launcher against it: a check, an installation with progress, the download status, and the
# window (under Xvfb when there is no display) saving a capture and its diagnostics report.
# Everything runs in a temporary folder removed at the end, except the capture and report, which
# are kept in build/demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build="${ORAVEL_BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORAVEL_SANITIZE="" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarrion_launcher launcher_assets quarrion_service \
  quarrion_publish quarrion_sample veyport_sample launcher_release

launcher="$build/launcher/app/quarrion_launcher"
work="$(mktemp -d -t oravel-demo-XXXXXX)"
output="$build/demo-output"
mkdir -p "$work/data" "$work/home" "$output"
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Publication des versions de démonstration"
bash scripts/publish-demo-releases.sh "$work/data" "$build"

echo
echo "== Démarrage du service de référence (boucle locale, http simple)"
"$build/service/server/quarrion_service" --data "$work/data" --plain-http --port 0 >"$work/service.out" &
service_pid=$!
for _ in $(seq 100); do
  [ -s "$work/service.out" ] && break
  sleep 0.1
done
origin="$(head -n 1 "$work/service.out")"
[ -n "$origin" ] || { echo "Le service n'a pas démarré." >&2; exit 1; }
echo "Service : $origin"

# The launcher's own folders stay inside the demo folder.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
common=(--state "$work/state" --allow-local-http --url "$origin/quarrion-desktop"
        --veyport-url "$origin/veyport-desktop" --launcher-url "$origin/launcher")

show() {  # title, arguments...
  local title="$1"
  shift
  echo
  echo "== $title"
  echo "\$ quarrion_launcher $*"
  local code=0
  "$launcher" "$@" || code=$?
  echo "(code de sortie : $code)"
}

show "Aide" --help
show "Version du lanceur" --launcher-version
show "Vérification de Quarrion" "${common[@]}" --check
show "Installation de Quarrion (progression sur la sortie d'erreur)" "${common[@]}" --install
show "Téléchargement en attente (aucun après l'installation)" "${common[@]}" --download-status
show "Vérification du lanceur" "${common[@]}" --check-launcher
show "Vérification hors ligne (refusée)" "${common[@]}" --offline --check

echo
echo "== La fenêtre du lanceur (capture et rapport dans $output)"
window=("$launcher" "${common[@]}" --no-self-update --frames 90 --capture "$output/window.png"
        --diagnostics "$output/diagnostics.json")
if [ -n "${DISPLAY:-}" ]; then
  "${window[@]}"
else
  xvfb-run -a -s "-screen 0 1600x1000x24" "${window[@]}"
fi
echo "Capture : $output/window.png"
echo "Rapport : $output/diagnostics.json"
cat "$output/diagnostics.json"
