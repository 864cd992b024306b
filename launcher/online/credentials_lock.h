#pragma once
// A blocking lock between threads and processes on the first byte of the ".lock" file beside the
// file it guards. The lock file stays on disk, empty.
#include <filesystem>

namespace qrn::online {

class CredentialsLock {
 public:
  // Waits until the lock is granted. Throws "Dossier d’identité symbolique refusé." when the
  // folder is a link, "Protection de l’identité de cet appareil indisponible." when the lock file
  // cannot be opened, "Verrou de session indisponible." when the lock cannot be taken.
  explicit CredentialsLock(const std::filesystem::path& guarded);
  ~CredentialsLock();
  CredentialsLock(const CredentialsLock&) = delete;
  CredentialsLock& operator=(const CredentialsLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace qrn::online
