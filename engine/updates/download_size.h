#pragma once
// How much a game's release still has to fetch: what a player is told before installing.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"

namespace qrn::updates {

// The bytes of `manifest` (a release of the client's game) that neither the release in force nor
// the object store holds yet: each distinct object once, a file of the release in force or an
// object in the store of the right size counting as held (it is checked again when used) and a
// ".part" file as far as it goes. Links and anything that is
// not a regular file count as not held. Reads only file sizes; never throws for the store's
// state, only for a manifest without its "files".
std::uint64_t bytesToFetch(const Client& client, const nlohmann::json& manifest);

}  // namespace qrn::updates
