#pragma once
// Saving what the renderer drew as a PNG file.
#include <cstdint>
#include <filesystem>

struct SDL_Renderer;

namespace oravel {

// Writes the whole current render target as an 8-bit RGBA PNG, creating missing folders. Throws
// std::runtime_error with SDL's error text when the pixels cannot be read, "Impossible
// d’enregistrer la capture." when the image cannot be encoded or written.
void capture(SDL_Renderer* renderer, const std::filesystem::path& path);

// Whether frame number frameCount (counted from 1) is the one to save: the last frame of a limited
// run, else the second frame.
bool captureDue(std::int32_t frameCount, std::int32_t frameLimit);

}  // namespace oravel
