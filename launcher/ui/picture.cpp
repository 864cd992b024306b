/*
 * Turns an image file into an SDL texture held by a move-only Picture, and draws it cover-cropped
 * into a rectangle. loadPicture reads the bytes, decodes them to RGBA, wraps those pixels in a
 * temporary surface and uploads a texture from it; every failure throws the same message naming
 * the file. coverCrop computes the texture coordinates that drawCovered passes to ImGui along with
 * the texture as its ID.
 */
#include "launcher/ui/picture.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>

#include "launcher/ui/file_bytes.h"
#include "launcher/ui/picture_decoder.h"
#include "platform/utf8_path.h"

namespace oravel {

Picture::Picture(SDL_Texture* texture, std::int32_t width, std::int32_t height)
    : texture_(texture), width_(width), height_(height) {}

Picture::~Picture() { reset(); }

// The moved-from Picture keeps its width and height but no texture, so its destructor destroys
// nothing.
Picture::Picture(Picture&& other) noexcept
    : texture_(std::exchange(other.texture_, nullptr)), width_(other.width_), height_(other.height_) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    // The held texture is destroyed before the other's is taken.
    reset();
    texture_ = std::exchange(other.texture_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

void Picture::reset() {
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
}

Picture loadPicture(SDL_Renderer* renderer, const std::filesystem::path& path) {
  // Falls back to the native filename string when converting it to UTF-8 throws.
  const auto inaccessible = [&] {
    std::string name;
    try {
      name = utf8(path.filename());
    } catch (const std::exception&) {
      name = path.filename().string();
    }
    return std::runtime_error("Illustration inaccessible : " + name);
  };
  const std::optional<std::vector<unsigned char>> file = readFileBytes(path);
  if (!file) throw inaccessible();
  std::optional<DecodedPicture> decoded = decodePicture(*file);
  if (!decoded) throw inaccessible();
  const std::int32_t width = decoded->width, height = decoded->height;

  // The surface borrows decoded->rgba without copying it, so the decoded pixels must outlive the
  // surface; the pitch is four bytes per pixel.
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
      SDL_CreateRGBSurfaceWithFormatFrom(decoded->rgba.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32),
      SDL_FreeSurface);
  if (!surface) throw inaccessible();
  // SDL reads this hint when the texture is created, and the scale mode is then set on the texture
  // itself as well.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface.get());
  if (!texture) throw inaccessible();
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  return Picture(texture, width, height);
}

// Example: an area of 200x100 (ratio 2) and a picture of 100x100 (ratio 1) give horizontal (1 -
// min(2, 1)) / 2 = 0 and vertical (1 - min(0.5, 1)) / 2 = 0.25, so rows 0.25 to 0.75 are shown.
// Any size that is zero or negative gives the full 0 to 1 range.
CoverCrop coverCrop(ImVec2 areaSize, ImVec2 pictureSize) {
  if (areaSize.x <= 0 || areaSize.y <= 0 || pictureSize.x <= 0 || pictureSize.y <= 0) return {{0, 0}, {1, 1}};
  const float area = areaSize.x / areaSize.y;
  const float picture = pictureSize.x / pictureSize.y;
  const float horizontal = (1.0f - std::min(area / picture, 1.0f)) / 2.0f;
  const float vertical = (1.0f - std::min(picture / area, 1.0f)) / 2.0f;
  return {{horizontal, vertical}, {1.0f - horizontal, 1.0f - vertical}};
}

void drawCovered(ImDrawList* list, const Picture& picture, ImVec2 min, ImVec2 max, float rounding) {
  // A Picture without a texture draws nothing.
  if (!picture.texture()) return;
  const CoverCrop crop = coverCrop(ImVec2(max.x - min.x, max.y - min.y),
                                   ImVec2(static_cast<float>(picture.width()), static_cast<float>(picture.height())));
  list->AddImageRounded(static_cast<ImTextureID>(picture.texture()), min, max, crop.uvMin, crop.uvMax,
                        IM_COL32_WHITE, rounding);
}

}  // namespace oravel
