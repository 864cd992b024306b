/*
 * Keeps the service's data to its own user: a folder is refused when missing, foreign or writable
 * by others, and otherwise narrowed to 0700, while files are brought to 0600. makePrivate opens a
 * path without following a final symbolic link and then checks the open descriptor, so the checks
 * and the mode change bear on the file actually opened. privateSecret reads a fixed-length key, or
 * creates one and races other processes to put it in place through link.
 */
#include "service/server/core/private_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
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
  // On a symbolic link, open fails with ELOOP, which is refused below rather than taken as a
  // missing file.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
  const int descriptor = ::open(file.c_str(), flags, 0600);
  if (descriptor < 0) {
    if (!create && errno == ENOENT) return;
    refuse("Fichier de données inaccessible (" + std::string(std::strerror(errno)) + ")", file);
  }
  struct stat status{};
  // Each check runs only when the ones before it hold; the descriptor is closed first, then the
  // first failing check chooses the refusal.
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const bool own = regular && status.st_uid == ::geteuid();
  // A mode of exactly 0600 skips fchmod; 0644 or 04600 is changed to 0600.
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
  // A folder that others may only read or enter, as with 0755, is narrowed to 0700 rather than
  // refused; one already at exactly 0700 is left alone.
  if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    refuse("Droits du dossier de données impossibles à restreindre", folder);
  }
}

void securePrivateFile(const std::filesystem::path& file) {
  makePrivate(file, true);
  makePrivate(file.string() + "-wal", false);
  makePrivate(file.string() + "-shm", false);
}

std::string privateSecret(const std::filesystem::path& file, std::size_t bytes) {
  // Two rounds: when another process links its key between this one's failed open and its own
  // link, the second round reads that key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0) {
      struct stat status{};
      std::string secret(bytes, '\0');
      // Accepted only as a regular file of the effective user, with no group or other bits,
      // exactly `bytes` long and read whole in one call; with 32 bytes, a 33-byte file is refused.
      const bool valid = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                         status.st_uid == ::geteuid() && (status.st_mode & 077) == 0 &&
                         static_cast<std::size_t>(status.st_size) == bytes &&
                         ::read(descriptor, secret.data(), bytes) == static_cast<ssize_t>(bytes);
      ::close(descriptor);
      if (!valid) refuse("Clé du service illisible, d’une autre taille ou lisible par d’autres", file);
      return secret;
    }
    if (errno != ENOENT) refuse("Clé du service inaccessible (" + std::string(std::strerror(errno)) + ")", file);
    // Written whole under a temporary name, then linked into place: a concurrent start reads one
    // complete key, whichever process made it.
    std::string secret(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(bytes)) != 1) {
      refuse("Aléa indisponible pour la clé du service", file);
    }
    const std::filesystem::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
    const int created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created < 0) refuse("Clé du service impossible à créer (" + std::string(std::strerror(errno)) + ")", temporary);
    const bool written = ::write(created, secret.data(), bytes) == static_cast<ssize_t>(bytes) && ::fsync(created) == 0;
    ::close(created);
    // link, unlike rename, fails with EEXIST rather than replace a key already in place, so the
    // first key linked wins.
    const bool placed = written && ::link(temporary.c_str(), file.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (placed) return secret;
    if (!written || linkError != EEXIST) refuse("Clé du service impossible à écrire", file);
    // Another process placed its key first: read that one.
  }
  // Reached only when both rounds found the key missing at open yet present at link.
  refuse("Clé du service introuvable", file);
}

}  // namespace oravel::service
