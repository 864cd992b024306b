#pragma once
// The window's fonts, read from the program's folder into the Dear ImGui atlas.
#include <filesystem>

#include "launcher/window/window_state.h"

namespace oravel {

// Adds body (sans 16), display (serif 65) and heading (serif 28) fonts, rasterised at `density`
// times their size so that they stay sharp on dense displays. Throws std::runtime_error
// "Police indisponible : <file name>" when a file is missing or empty.
Fonts loadFonts(const std::filesystem::path& folder, float density);

}  // namespace oravel
