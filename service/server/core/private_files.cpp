#include "service/server/core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace oravel::service {
namespace {

[[noreturn]] void refuse(const std::string& message, const std::filesystem::path& path) {
  throw std::runtime_error(message + " : " + path.string());
}

void makePrivate(const std::filesystem::path& file, bool create) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
  const int descriptor = ::open(file.c_str(), flags, 0600);
  if (descriptor < 0) {
    if (!create && errno == ENOENT) return;
    refuse("Fichier de données inaccessible (" + std::string(std::strerror(errno)) + ")", file);
  }
  struct stat status{};
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const bool own = regular && status.st_uid == ::geteuid();
  const bool changed = own && ((status.st_mode & 07777) == 0600 || ::fchmod(descriptor, 0600) == 0);
  ::close(descriptor);
  if (!regular) refuse("Fichier de données qui n’est pas un fichier ordinaire", file);
  if (!own) refuse("Fichier de données appartenant à un autre utilisateur", file);
  if (!changed) refuse("Droits du fichier de données impossibles à restreindre", file);
}

}  // namespace

void securePrivateFolder(const std::filesystem::path& folder) {
  struct stat status{};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    refuse("Dossier de données introuvable", folder);
  }
  if (status.st_uid != ::geteuid()) refuse("Dossier de données appartenant à un autre utilisateur", folder);
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse("Dossier de données modifiable par d’autres utilisateurs (droits " +
               std::to_string((status.st_mode >> 6) & 7) + std::to_string((status.st_mode >> 3) & 7) +
               std::to_string(status.st_mode & 7) + ")",
           folder);
  }
  if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    refuse("Droits du dossier de données impossibles à restreindre", folder);
  }
}

void securePrivateFile(const std::filesystem::path& file) {
  makePrivate(file, true);
  makePrivate(file.string() + "-wal", false);
  makePrivate(file.string() + "-shm", false);
}

}  // namespace oravel::service
