#pragma once
// Whether a launcher release manages both games; the launcher and the bootstrap hand off only to
// such a release.
#include <nlohmann/json.hpp>

namespace oravel {

// True when the manifest's "capabilities" is an array holding the string "multi-game-v1".
// A manifest that is not a JSON object raises the JSON library's type error.
bool multiGameManifest(const nlohmann::json& manifest);

}  // namespace oravel
