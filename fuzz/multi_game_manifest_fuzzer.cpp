// Whether a launcher release manages both games, on any JSON the release manifest may hold.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "engine/updates/bounded_json.h"
#include "fuzz/fuzz_input.h"
#include "launcher/library/multi_game_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json manifest = qrn::updates::parseBoundedOrDiscarded(oravel::fuzz::text(data, size));
  if (manifest.is_discarded()) return 0;
  try {
    oravel::multiGameManifest(manifest);
  } catch (const nlohmann::json::type_error&) {
    // documented: a manifest that is not an object
  }
  return 0;
}
