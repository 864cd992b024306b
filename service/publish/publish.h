#pragma once
// One publication: list a folder, describe it in a manifest, check it with the engine's own
// manifest gate, then store it as the current release of a base.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"

namespace oravel::publish {

struct PublishRequest {
  std::filesystem::path data;
  std::string base;
  std::filesystem::path source;
  qrn::updates::Component component = qrn::updates::Component::game;
  qrn::updates::Game game = qrn::updates::Game::quarrion;  // which required files a game release needs
  std::vector<std::string> capabilities;
  std::string commit;     // empty: `git rev-parse HEAD` of the source's repository
  std::string platform;   // empty: this build's platform
  std::string published;  // empty: now, ISO 8601 in UTC
  std::filesystem::path key;  // the studio's signing key file (required)
  std::function<void(const std::string&)> progress;  // one line per step of a long publication
};

// The command line of quarrion_publish (without the program name). Throws std::runtime_error
// with a message that names the faulty option.
PublishRequest parseArguments(const std::vector<std::string>& arguments);
extern const char* const usage;

// Returns the manifest made current. Throws std::runtime_error, or the engine's validation error,
// before anything is written when the folder or the manifest is refused.
nlohmann::json publishRelease(const PublishRequest& request);

}  // namespace oravel::publish
