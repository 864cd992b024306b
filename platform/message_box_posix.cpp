#include "platform/message_box.h"

#include <SDL.h>

#include <cstdlib>

namespace oravel::platform {

void showErrorBox(const std::string& title, const std::string& text) {
  // Without a display server there is nobody to show it to; SDL would only fail.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr);
}

}  // namespace oravel::platform
