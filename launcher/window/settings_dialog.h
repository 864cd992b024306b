#pragma once
// The "Paramètres" popup of the window.
#include "launcher/window/window_state.h"

namespace oravel {

// Opens the popup when the window asked for it this frame, then draws it while it is open.
void settingsDialog(WindowState& state);

}  // namespace oravel
