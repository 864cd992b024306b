#pragma once
// The "Paramètres" popup of the window: move, repair, uninstall, update check, desktop shortcut and,
// for the flagship game, the two preferences.
#include "launcher/window/game_page.h"
#include "launcher/window/window_state.h"

namespace oravel {

// Opens the popup when the window asked for it this frame, then draws it while it is open.
// scale: the interface scale its text and width follow.
void settingsDialog(WindowState& state, PageServices& services, float scale);

}  // namespace oravel
