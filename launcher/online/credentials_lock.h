#pragma once
// The lock beside a credentials file (platform/file_lock.h), in the identity folder's rules: the
// folder is made the player's only and a linked one refused; the lock file is the player's only.
#include <filesystem>

#include "platform/file_lock.h"

namespace qrn::online {

class CredentialsLock {
 public:
  // Waits until the lock is granted. Throws "Dossier d’identité symbolique refusé." when the
  // folder is a link, "Protection de l’identité de cet appareil indisponible." when the lock file
  // cannot be opened, "Verrou de session indisponible." when the lock cannot be taken.
  explicit CredentialsLock(const std::filesystem::path& guarded);

 private:
  oravel::platform::BesideLock lock_;
};

}  // namespace qrn::online
