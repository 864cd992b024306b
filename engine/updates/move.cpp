// Placeholder until the move and uninstall code lands.
#include "engine/updates/client.h"

namespace qrn::updates {

void Client::moveGame(const std::filesystem::path&, const ProgressCallback&, const std::filesystem::path&) {
  throw std::logic_error("moveGame: not built yet");
}
void Client::uninstallGame() { throw std::logic_error("uninstallGame: not built yet"); }

}  // namespace qrn::updates
