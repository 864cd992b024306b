#include "launcher/ui/fonts.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/ui/file_bytes.h"

namespace oravel {

namespace {

// Latin, Greek and Cyrillic, punctuation, arrows, symbols. Characters here are 16-bit, so the
// emoji block above U+FFFF is never asked of the font.
constexpr ImWchar glyphRanges[] = {0x0020, 0x052F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2600, 0x266F, 0};
// The display and heading fonts draw only the launcher's own French text (the game names, the
// panel's headings, a sign-in code): Latin and punctuation. Rasterised large, the whole range above
// would double the atlas, which every start fills, converts and uploads.
constexpr ImWchar interfaceRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0};

std::vector<unsigned char> readFont(const std::filesystem::path& path, const char* name) {
  std::optional<std::vector<unsigned char>> bytes = readFileBytes(path);
  if (!bytes || bytes->empty()) throw std::runtime_error(std::string("Police indisponible : ") + name);
  return std::move(*bytes);
}

ImFont* addFont(const std::vector<unsigned char>& bytes, float size, float density, const ImWchar* ranges) {
  ImFontConfig config;
  // Horizontal oversampling only pays off for small text; large glyphs would just fill the atlas.
  config.OversampleH = size < 20.0f ? 2 : 1;
  config.OversampleV = 1;
  // The atlas owns its copy of the file and frees it with the context.
  void* data = IM_ALLOC(bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(data));
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size * density,
                                                            &config, ranges);
  if (!font) throw std::runtime_error("Police illisible.");
  // Rasterised at size x density, drawn at size.
  font->Scale = 1.0f / density;
  return font;
}

}  // namespace

Fonts loadFonts(const std::filesystem::path& folder, float density) {
  const std::vector<unsigned char> sans = readFont(folder / "sans.ttf", "sans.ttf");
  const std::vector<unsigned char> serif = readFont(folder / "serif.ttf", "serif.ttf");
  Fonts fonts;
  fonts.body = addFont(sans, 16.0f, density, glyphRanges);
  fonts.display = addFont(serif, 65.0f, density, interfaceRanges);
  fonts.heading = addFont(serif, 28.0f, density, interfaceRanges);
  ImGui::GetIO().FontDefault = fonts.body;
  return fonts;
}

}  // namespace oravel
