#pragma once
// Illustrations drawn by the window: decoded files turned into renderer textures.
#include <cstdint>
#include <filesystem>

#include <imgui.h>

struct SDL_Renderer;
struct SDL_Texture;

namespace oravel {

class Picture {
 public:
  Picture() = default;
  Picture(SDL_Texture* texture, std::int32_t width, std::int32_t height);
  ~Picture();
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  SDL_Texture* texture() const { return texture_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  void reset();

 private:
  SDL_Texture* texture_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

// Reads and decodes a PNG or JPEG file into a linearly scaled texture. Throws std::runtime_error
// "Illustration inaccessible : <file name>" when the file cannot be read or decoded or the texture
// cannot be made.
Picture loadPicture(SDL_Renderer* renderer, const std::filesystem::path& path);

// Texture coordinates that make a picture of pictureSize fill an area of areaSize, cut evenly on
// its long side.
struct CoverCrop {
  ImVec2 uvMin;
  ImVec2 uvMax;
};
CoverCrop coverCrop(ImVec2 areaSize, ImVec2 pictureSize);

// Draws the picture cover-cropped into [min, max] with rounded corners.
void drawCovered(ImDrawList* list, const Picture& picture, ImVec2 min, ImVec2 max, float rounding);

}  // namespace oravel
