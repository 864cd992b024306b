#pragma once
// The launcher window: runs until the player closes it.
#include <filesystem>

#include "engine/updates/client.h"
#include "launcher/app/options.h"

namespace oravel {

// Returns an empty path when the player closed the window, or the root of a launcher release
// installed during the run, to restart into.
std::filesystem::path graphical(qrn::updates::Client& quarrion, qrn::updates::Client& veyport, const Options& options);

}  // namespace oravel
