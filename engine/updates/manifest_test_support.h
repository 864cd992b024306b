/*
 * Builds release manifests as JSON in the shape the update engine reads: a format number, a
 * platform value, a 64-character revision, a 40-character commit and a list of file entries whose
 * paths depend on the component and game asked for.
 */
#pragma once
// Small valid release manifests for tests, built by code so each case changes one thing.
#include <string>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "platform/platform_name.h"

namespace qrn::updates {

// The defaults give a well-formed entry of size 1 with a 64-character digest, so a caller
// overrides only the field under test.
inline nlohmann::json manifestEntry(const std::string& path, std::uint64_t size = 1,
                                    const std::string& sha = std::string(64, 'a')) {
  return {{"path", path}, {"size", size}, {"sha256", sha}};
}

inline nlohmann::json validManifest(Component component = Component::game, Game game = Game::quarrion) {
  using oravel::platform::executableName;
  nlohmann::json files = nlohmann::json::array();
  // For the launcher the game argument is not looked at.
  if (component == Component::launcher) {
    for (const std::string& path : {executableName("quarrion_launcher"), std::string("sans.ttf"),
                                   std::string("serif.ttf"), std::string("launcher.png")}) {
      files.push_back(manifestEntry(path));
    }
  } else if (game == Game::veyport) {
    files.push_back(manifestEntry(executableName("veyport")));
  } else {
    for (const std::string& path : {executableName("quarrion"), std::string("data/combat.json"),
                                   std::string("data/gameplay.json"), std::string("data/scenes.json")}) {
      files.push_back(manifestEntry(path));
    }
  }
  return {{"format", 1},
          {"platform", platform},
          {"revision", std::string(64, 'b')},
          {"commit", std::string(40, 'c')},
          {"files", files}};
}

}  // namespace qrn::updates
