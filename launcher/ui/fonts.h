#pragma once
// The launcher's fonts, read from the program's folder into the Dear ImGui atlas.
#include <filesystem>

struct ImFont;

namespace oravel {

struct Fonts {
  ImFont* body = nullptr;     // sans 16 px, also the default font
  ImFont* display = nullptr;  // serif 65 px
  ImFont* heading = nullptr;  // serif 28 px, for the social panel
};

// Adds body (sans 16), display (serif 65) and heading (serif 28) fonts, rasterised at `density`
// times their size so that they stay sharp on dense displays. Throws std::runtime_error
// "Police indisponible : <file name>" when a file is missing or empty.
Fonts loadFonts(const std::filesystem::path& folder, float density);

}  // namespace oravel
