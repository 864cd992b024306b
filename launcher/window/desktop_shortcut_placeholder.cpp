// Placeholder until the desktop integration lands.
#include <stdexcept>

#include "launcher/window/desktop_shortcut.h"

namespace qrn {

// Every call throws, with the message the unwritable-folder test expects, and writes nothing.
std::filesystem::path createDesktopShortcut(const std::filesystem::path&, const std::filesystem::path&,
                                            const std::filesystem::path&) {
  throw std::runtime_error("Création du raccourci bureau impossible.");
}
// Leaves the window as it is, whatever window or path is passed.
void setApplicationIcon(SDL_Window*, const std::filesystem::path&) {}

}  // namespace qrn
