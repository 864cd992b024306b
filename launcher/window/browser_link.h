#pragma once
// Web pages opened from the window (the website, the playtest agreement). The opener runs while
// the frames go on; when it fails, the notice of the game the page was opened from says so.
#include <cstdint>
#include <string>

#include "launcher/window/window_state.h"

namespace oravel {

inline constexpr const char* browserFailure = "Impossible d’ouvrir le navigateur.";

void openInBrowser(WindowState& state, const std::string& url, std::uint64_t game);
// Once per frame: turns a finished opener into its notice.
void watchBrowser(WindowState& state);

}  // namespace oravel
