#include "engine/updates/player_message.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "engine/updates/file_primitives.h"

namespace qrn::updates {
namespace {

std::string fileSystemMessage(const std::filesystem::filesystem_error& error) {
  const std::string path = error.path1().empty() ? std::string() : " : " + shown(error.path1());
  if (error.code().category() != std::generic_category() && error.code().category() != std::system_category()) {
    return "Erreur du système de fichiers" + path;
  }
  switch (error.code().value()) {
    case ENOSPC:
    case EDQUOT:
      return "Espace disque insuffisant" + path;
    case EACCES:
    case EPERM:
      return "Accès refusé" + path;
    case EROFS:
      return "Disque en lecture seule" + path;
    case ENOENT:
      return "Fichier ou dossier introuvable" + path;
    case EEXIST:
      return "Un fichier existe déjà à cet emplacement" + path;
    case ENOTEMPTY:
      return "Dossier non vide" + path;
    case ENOTDIR:
      return "Un fichier occupe la place d’un dossier" + path;
    case EISDIR:
      return "Un dossier occupe la place d’un fichier" + path;
    case ELOOP:
      return "Lien symbolique refusé" + path;
    case EIO:
      return "Erreur de lecture ou d’écriture sur le disque" + path;
    case ENAMETOOLONG:
      return "Chemin trop long" + path;
    case EBUSY:
    case ETXTBSY:
      return "Fichier en cours d’utilisation" + path;
    default:
      return "Erreur du système de fichiers (code " + std::to_string(error.code().value()) + ")" + path;
  }
}

}  // namespace

std::string playerMessage(const std::exception& error) {
  if (const auto* fileSystem = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    return fileSystemMessage(*fileSystem) + ".";
  }
  return error.what();
}

}  // namespace qrn::updates
