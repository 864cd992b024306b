#include "launcher/window/capture.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <SDL.h>
#include <stb_image_write.h>

#include "launcher/window/sdl_session.h"

namespace oravel {

namespace {

using SurfacePointer = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

void capture(SDL_Renderer* renderer, const std::filesystem::path& path) {
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) throwSdlError();
  // Read straight into the RGBA byte order the PNG wants.
  SurfacePointer surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32),
                         SDL_FreeSurface);
  if (!surface) throwSdlError();
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, surface->pixels, surface->pitch) != 0)
    throwSdlError();

  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string png;
  const int stride = surface->pitch != 0 ? surface->pitch : width * 4;
  // One filter for every row (each pixel less the one on its left) and a shorter match search:
  // a window capture is encoded in half the time of the encoder's defaults (trying the five filters
  // on every row) and comes out slightly smaller.
  stbi_write_force_png_filter = 1;
  stbi_write_png_compression_level = 5;
  const int encoded = stbi_write_png_to_func(appendBytes, &png, width, height, 4, surface->pixels, stride);
  if (encoded != 0) file.write(png.data(), static_cast<std::streamsize>(png.size()));
  file.flush();
  if (encoded == 0 || !file) throw std::runtime_error("Impossible d’enregistrer la capture.");
}

bool captureDue(std::int32_t frameCount, std::int32_t frameLimit) {
  return frameLimit > 0 ? frameCount == frameLimit : frameCount == 2;
}

}  // namespace oravel
