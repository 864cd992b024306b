// Placeholder until the installation code lands.
#include "engine/updates/client.h"

namespace qrn::updates {

nlohmann::json Client::checkComponent(Component, const std::atomic<bool>&) {
  throw std::logic_error("checkComponent: not built yet");
}
void Client::installComponent(const nlohmann::json&, const ProgressCallback&, const std::atomic<bool>&, Component) {
  throw std::logic_error("installComponent: not built yet");
}

}  // namespace qrn::updates
