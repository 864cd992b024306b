#pragma once
// Ties the launcher to the desktop: its shortcut and its window icon.
#include <filesystem>

struct SDL_Window;

namespace qrn {

// Writes the desktop launcher file that starts the launcher on its state tree; an empty folder
// means the user's desktop. Returns the file written. Throws std::runtime_error with the message.
std::filesystem::path createDesktopShortcut(const std::filesystem::path& executable,
                                            const std::filesystem::path& stateRoot,
                                            const std::filesystem::path& folder);

// Gives the window its icon from a picture file; a missing or broken picture changes nothing.
void setApplicationIcon(SDL_Window* window, const std::filesystem::path& picture);

}  // namespace qrn
