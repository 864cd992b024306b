// The window and what only the window uses (the social panel, the desktop shortcut) are not built
// on Windows yet: the launcher there answers its command-line modes, and says so otherwise.
#include <stdexcept>

#include "launcher/app/social_side_panel.h"
#include "launcher/window/desktop_shortcut.h"
#include "launcher/window/graphical.h"

namespace oravel {

std::filesystem::path graphical(qrn::updates::Client&, qrn::updates::Client&, const Options&, const SidePanelFactory&) {
  throw std::runtime_error("La fenêtre du lanceur n’est pas encore disponible sur ce système.");
}

std::unique_ptr<SidePanel> makeSocialSidePanel(const SidePanelSetup&) { return nullptr; }

}  // namespace oravel

namespace qrn {

std::filesystem::path createDesktopShortcut(const std::filesystem::path&, const std::filesystem::path&,
                                            const std::filesystem::path&) {
  throw std::runtime_error("Le raccourci bureau n’est pas encore disponible sur ce système.");
}

}  // namespace qrn
