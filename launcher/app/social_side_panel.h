#pragma once
// The social panel in the window's side-panel place.
#include "launcher/window/side_panel.h"

namespace oravel {

// Makes the social panel (friends, chat and the account) for the window.
std::unique_ptr<SidePanel> makeSocialSidePanel(const SidePanelSetup& setup);

}  // namespace oravel
