#pragma once
// Installed releases written straight to disk for tests, as an installation leaves them: objects
// in the store, the release folder with "manifest.json", and "current.json".
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "platform/platform_name.h"
#include "tests/support/sample_files.h"

namespace qrn::updates::testing {

using nlohmann::json;
using oravel::testing::writeFile;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// A valid manifest for `files` (path -> content); the revision follows from `seed`.
inline json manifestOf(const Files& files, const std::string& seed, const std::string& component = "game") {
  json entries = json::array();
  for (const auto& [path, content] : files) {
    entries.push_back({{"path", path}, {"size", content.size()}, {"sha256", qrn::updates::sha256Text(content)}});
  }
  json manifest = {{"format", 1},
                   {"platform", qrn::updates::platform},
                   {"revision", qrn::updates::sha256Text(seed)},
                   {"commit", qrn::updates::sha256Text(seed).substr(0, 40)},
                   {"component", component},
                   {"files", entries}};
  return manifest;
}

inline Files quarrionFiles(const std::string& flavour) {
  return {{oravel::platform::executableName("quarrion"), "game program " + flavour},
          {"data/combat.json", "{\"combat\":1}"},
          {"data/gameplay.json", "{\"gameplay\":\"" + flavour + "\"}"},
          {"data/scenes.json", "{}"},
          {"shared.dat", "bytes the launcher ships too"}};
}

inline Files launcherFiles() {
  return {{oravel::platform::executableName("quarrion_launcher"), "launcher program"},
          {"sans.ttf", "sans"},
          {"serif.ttf", "serif"},
          {"launcher.png", "picture"},
          {"shared.dat", "bytes the launcher ships too"}};
}

// Writes a complete installed release below `base` as an installation leaves it: objects in the
// store, the release folder with "manifest.json", and "current.json".
inline json installRelease(const fs::path& base, const Files& files, const std::string& seed, Component component,
                    Game game = Game::quarrion) {
  const json manifest = manifestOf(files, seed, component == Component::launcher ? "launcher" : "game");
  qrn::updates::validateManifest(manifest, component, game);
  const fs::path release = base / "releases" / manifest["revision"].get<std::string>();
  for (const auto& [path, content] : files) {
    writeFile(release / path, content);
    if (path.find('.') == std::string::npos) fs::permissions(release / path, fs::perms::owner_exec, fs::perm_options::add);
  }
  const fs::path store = component == Component::launcher ? base.parent_path() / "objects" : base / "objects";
  for (const auto& [path, content] : files) writeFile(store / qrn::updates::sha256Text(content), content);
  qrn::updates::atomicJson(release / "manifest.json", manifest);
  qrn::updates::atomicJson(base / "current.json", manifest);
  return manifest;
}

}  // namespace qrn::updates::testing
