#pragma once
// Per-user folders.
#include <filesystem>

namespace oravel::platform {

// The home folder: $HOME when absolute, else the account's entry. Throws std::runtime_error when
// there is none.
std::filesystem::path homeFolder();

// The per-user data folder of the launcher: $XDG_DATA_HOME (or ~/.local/share) /
// "Kestrelworks/Quarrion", created when missing. Throws std::runtime_error when there is none.
std::filesystem::path userDataFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME or ~/.config. Not created.
std::filesystem::path userConfigFolder();

// The desktop folder: `xdg-user-dir DESKTOP` when it answers, else ~/Desktop. Not created.
std::filesystem::path desktopFolder();

// Folder holding the running executable (what SDL_GetBasePath gives), ending without separator.
std::filesystem::path executableFolder();

}  // namespace oravel::platform
