// Decoding a picture file (PNG, JPEG or anything else) into a texture of a software renderer.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>

#include <SDL.h>

#include "fuzz/fuzz_input.h"
#include "launcher/ui/picture.h"
#include "launcher/ui/picture_decoder.h"

namespace {

SDL_Renderer* renderer() {
  static SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
  static SDL_Renderer* software = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
  if (!software) __builtin_trap();
  return software;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The header's size, read alone as the chat's downloads read it, is the decoded picture's size.
  const std::span<const unsigned char> bytes(data, size);
  const std::optional<oravel::PictureSize> declared = oravel::pictureSize(bytes);
  if (const std::optional<oravel::DecodedPicture> decoded = oravel::decodePicture(bytes)) {
    if (!declared || declared->width != decoded->width || declared->height != decoded->height) __builtin_trap();
  }
  const auto file = oravel::fuzz::scratchFolder() / "picture";
  oravel::fuzz::writeInput(file, oravel::fuzz::text(data, size));
  try {
    const oravel::Picture picture = oravel::loadPicture(renderer(), file);
    if (!picture.texture() || picture.width() <= 0 || picture.height() <= 0) __builtin_trap();
  } catch (const std::exception&) {
    // "Illustration inaccessible : picture"
  }
  return 0;
}
