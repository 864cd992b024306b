// Placeholder until the window lands.
#include <stdexcept>

#include "launcher/window/graphical.h"

namespace oravel {

std::filesystem::path graphical(qrn::updates::Client&, qrn::updates::Client&, const Options&) {
  throw std::runtime_error("La fenêtre du lanceur n’est pas encore disponible dans cette version.");
}

}  // namespace oravel
