// The release manifest gate on a manifest as the service sends it, for each component and game.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"
#include "fuzz/fuzz_input.h"

using qrn::updates::Component;
using qrn::updates::Game;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json manifest = qrn::updates::parseBoundedOrDiscarded(oravel::fuzz::text(data, size));
  if (manifest.is_discarded()) return 0;
  for (const Component component : {Component::game, Component::launcher}) {
    for (const Game game : {Game::quarrion, Game::veyport}) {
      try {
        qrn::updates::validateManifest(manifest, component, game);
      } catch (const std::exception&) {
        // a refusal is the expected answer to most inputs
      }
    }
  }
  return 0;
}
