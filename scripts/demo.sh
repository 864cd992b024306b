#!/usr/bin/env bash
# Builds the release configuration and shows the launcher's command-line modes on a fresh,
# temporary state folder (removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build="${ORAVEL_BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORAVEL_SANITIZE="" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarrion_launcher

launcher="$build/launcher/app/quarrion_launcher"
state="$(mktemp -d -t oravel-demo-XXXXXX)"
trap 'rm -rf "$state"' EXIT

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
show "Téléchargement en attente (aucun)" --state "$state" --download-status
show "Mise en pause (rien à mettre en pause)" --state "$state" --pause-download
show "Vérification hors ligne (refusée)" --state "$state" --offline --check
show "Option inconnue" --state "$state" --bogus
echo
echo "== Dossier d'état créé dans $state"
find "$state" -maxdepth 2 | sort | sed "s|$state|<état>|"
