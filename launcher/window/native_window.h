#pragma once
// The desktop's own name of the launcher window, for dialogs of other programs that must stay
// above it (the file chooser).
#include <cstdint>

struct SDL_Window;

namespace qrn {

// The X window id of an SDL window; 0 when the window is not an X window (or there is none).
std::uint64_t x11WindowOf(SDL_Window* window);

}  // namespace qrn
