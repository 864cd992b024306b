// Game start and the game monitor are not part of this release yet: "Jouer" tells the player so
// on the game's message line instead of starting anything.
#include "launcher/window/game_launch.h"

#include <stdexcept>

namespace oravel {

namespace {
[[noreturn]] void notYet() {
  throw std::runtime_error("Le lancement des jeux n’est pas encore disponible dans cette version du lanceur.");
}
}  // namespace

platform::Process launchQuarrion(qrn::updates::Client&, bool, const Options&) { notYet(); }

platform::Process launchVeyport(qrn::updates::Client&, const Options&) { notYet(); }

}  // namespace oravel
