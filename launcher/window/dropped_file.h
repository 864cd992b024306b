#pragma once
// Files dropped on the window. SDL hands the window the dropped name, which the window must free;
// only names dropped on the window's own SDL window go further.
#include <optional>
#include <string>

#include <SDL.h>

namespace oravel {

// True for the drop events that carry a name to free (file, text, begin and end of a drop).
bool isDropEvent(const SDL_Event& event);

// The dropped file's path when the event drops a file on the window windowId; frees the name SDL
// handed over in every case and leaves the event without it.
std::optional<std::string> takeDroppedFile(SDL_Event& event, Uint32 windowId);

}  // namespace oravel
