#include "launcher/window/fonts.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/window/file_bytes.h"

namespace oravel {

namespace {

// Latin, Greek and Cyrillic, punctuation, arrows, symbols. Characters here are 16-bit, so the
// emoji block above U+FFFF is never asked of the font.
constexpr ImWchar glyphRanges[] = {0x0020, 0x052F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2600, 0x266F, 0};

std::vector<unsigned char> readFont(const std::filesystem::path& path, const char* name) {
  std::optional<std::vector<unsigned char>> bytes = readFileBytes(path);
  if (!bytes || bytes->empty()) throw std::runtime_error(std::string("Police indisponible : ") + name);
  return std::move(*bytes);
}

ImFont* addFont(const std::vector<unsigned char>& bytes, float size, float density) {
  ImFontConfig config;
  // Horizontal oversampling only pays off for small text; large glyphs would just fill the atlas.
  config.OversampleH = size < 20.0f ? 2 : 1;
  config.OversampleV = 1;
  // The atlas owns its copy of the file and frees it with the context.
  void* data = IM_ALLOC(bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(data));
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size * density,
                                                            &config, glyphRanges);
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
  fonts.body = addFont(sans, 16.0f, density);
  fonts.display = addFont(serif, 65.0f, density);
  fonts.heading = addFont(serif, 28.0f, density);
  ImGui::GetIO().FontDefault = fonts.body;
  return fonts;
}

}  // namespace oravel
