#pragma once
// Putting a finished file in place of another in one durable step, retried while the target is
// briefly held by someone else.
#include <filesystem>

#include "platform/atomic_replace.h"

namespace qrn::updates {

// Up to 41 attempts 5 ms apart while the target is busy; any other error, or the last busy
// attempt, fails with "Activation impossible (fichier ouvert ?).".
void activate(const std::filesystem::path& source, const std::filesystem::path& target,
              oravel::platform::Durability durability = oravel::platform::Durability::flushed);

}  // namespace qrn::updates
