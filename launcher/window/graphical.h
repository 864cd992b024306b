#pragma once
// The launcher window: runs until the player closes it.
#include <filesystem>

#include "engine/updates/client.h"
#include "launcher/core/options.h"
#include "launcher/window/side_panel.h"

namespace oravel {

// Returns an empty path when the player closed the window, or the root of a launcher release
// installed during the run, to restart into. makePanel makes the side panel once the window exists.
std::filesystem::path graphical(qrn::updates::Client& quarrion, qrn::updates::Client& veyport, const Options& options,
                                const SidePanelFactory& makePanel);

}  // namespace oravel
