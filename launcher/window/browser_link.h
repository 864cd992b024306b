#pragma once
// Web pages opened from the window (the website, the playtest agreement). The opener runs while
// the frames go on; when it fails, the message line the page was opened from (a game's notice, the
// settings dialog's line) says so.
#include <string>

#include "launcher/window/window_state.h"

namespace oravel {

inline constexpr const char* browserFailure = "Impossible d’ouvrir le navigateur.";

// `failureLine` belongs to `state`, which outlives the opener.
void openInBrowser(WindowState& state, const std::string& url, std::string& failureLine);
// Once per frame: turns a finished opener into its notice.
void watchBrowser(WindowState& state);

}  // namespace oravel
