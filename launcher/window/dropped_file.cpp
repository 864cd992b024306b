/*
 * Filters SDL drop events, keeping only non-empty file names dropped on one window and freeing
 * every name SDL allocated.
 */
#include "launcher/window/dropped_file.h"

#include <memory>

namespace oravel {

bool isDropEvent(const SDL_Event& event) {
  return event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT || event.type == SDL_DROPBEGIN ||
         event.type == SDL_DROPCOMPLETE;
}

std::optional<std::string> takeDroppedFile(SDL_Event& event, Uint32 windowId) {
  if (!isDropEvent(event)) return std::nullopt;
  // The name is taken before any check, so every return path frees it; nulling the field prevents
  // a second free.
  const std::unique_ptr<char, decltype(&SDL_free)> name(event.drop.file, SDL_free);
  event.drop.file = nullptr;
  if (event.type != SDL_DROPFILE || event.drop.windowID != windowId || !name || *name == '\0') return std::nullopt;
  return std::string(name.get());
}

}  // namespace oravel
