/*
 * Tells whether a launcher manifest lists the exact string "multi-game-v1" among the entries of
 * its "capabilities" array.
 */
#include "launcher/library/multi_game_manifest.h"

#include <algorithm>

namespace oravel {

bool multiGameManifest(const nlohmann::json& manifest) {
  // A missing key falls back to an empty array and yields false, and a present value that is not
  // an array is also false.
  const nlohmann::json capabilities = manifest.value("capabilities", nlohmann::json::array());
  if (!capabilities.is_array()) return false;
  return std::any_of(capabilities.begin(), capabilities.end(), [](const nlohmann::json& capability) {
    return capability.is_string() && capability.get_ref<const std::string&>() == "multi-game-v1";
  });
}

}  // namespace oravel
