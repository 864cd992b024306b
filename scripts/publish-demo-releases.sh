#!/usr/bin/env bash
# Publishes the two sample games and the launcher release of a build tree into a service data
# folder, as the current releases of "/quarrion-desktop", "/veyport-desktop" and "/launcher".
#
#   scripts/publish-demo-releases.sh <data folder> [build folder]
#
# The build folder (default: $ORAVEL_BUILD_DIR, else build/demo in the repository) must hold the
# targets quarrion_publish, quarrion_sample, veyport_sample and launcher_release. Releases are
# signed with the signing key file of $ORAVEL_SIGNING_KEY, by default the reference service's
# test key (service/keys/test-signing-key.pem), which the default build trusts: a test key, for
# the demo and the tests only.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "Usage : $0 <dossier de données> [dossier de construction]" >&2
  exit 2
fi

repository="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="$1"
build="${2:-${ORAVEL_BUILD_DIR:-$repository/build/demo}}"
publish="$build/service/publish/quarrion_publish"
key="${ORAVEL_SIGNING_KEY:-$repository/service/keys/test-signing-key.pem}"

for needed in "$publish" "$build/sample-releases/quarrion" "$build/sample-releases/veyport" \
              "$build/launcher-release"; do
  if [ ! -e "$needed" ]; then
    echo "Introuvable : $needed" >&2
    echo "Construisez d’abord : cmake --build \"$build\" --target quarrion_publish quarrion_sample veyport_sample launcher_release" >&2
    exit 1
  fi
done

# Every release records the commit of this source tree.
commit="$(git -C "$repository" rev-parse HEAD)"
mkdir -p "$data"

publish_release() {
  local base="$1" source="$2" component="$3"
  shift 3
  local manifest
  manifest="$("$publish" --data "$data" --base "$base" --source "$source" --component "$component" \
              --commit "$commit" --key "$key" "$@")"
  local revision
  revision="$(printf '%s\n' "$manifest" | sed -n 's/^  "revision": "\([0-9a-f]*\)",\{0,1\}$/\1/p')"
  echo "$base : $component $revision"
}

publish_release /quarrion-desktop "$build/sample-releases/quarrion" game --capability rendering-statistics-v1
publish_release /veyport-desktop "$build/sample-releases/veyport" game
publish_release /launcher "$build/launcher-release" launcher \
  --capability account-launch-v1 --capability multi-game-v1
