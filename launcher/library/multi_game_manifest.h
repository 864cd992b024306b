#pragma once
#include <nlohmann/json.hpp>

namespace oravel {

// True when a launcher release manifest declares the "multi-game-v1" capability, i.e. the
// launcher can manage both games. A manifest that is not an object throws the JSON type error.
bool multiGameManifest(const nlohmann::json& manifest);

}  // namespace oravel
