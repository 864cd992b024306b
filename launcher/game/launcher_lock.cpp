/*
 * Takes the exclusive lock of a state tree. Each lock outcome becomes either a normal return or a
 * thrown error carrying the player's message.
 */
#include "launcher/game/launcher_lock.h"

#include <stdexcept>

#include "launcher/game/window_channel.h"
#include "platform/entry_status.h"

namespace qrn::launcher {

LauncherLock::LauncherLock(const std::filesystem::path& stateRoot) {
  const std::filesystem::path lockPath = stateRoot / "launcher.lock";
  // The link check comes before tryLock, so a link's target is never created or opened.
  if (std::filesystem::is_symlink(oravel::platform::entryStatus(lockPath))) {
    throw std::runtime_error("Lien symbolique refusé.");
  }
  switch (file_.tryLock(lockPath)) {
    case oravel::platform::LockResult::locked:
      return;
    case oravel::platform::LockResult::heldByAnother:
      throw AnotherLauncherOpen();
    // A failed attempt falls out of the switch to the generic error below; a missing state root is
    // one such case.
    case oravel::platform::LockResult::failed:
      break;
  }
  throw std::runtime_error("Impossible d’accéder au dossier du lanceur.");
}

}  // namespace qrn::launcher
