/*
 * Turns a caught exception into the text shown to the player. playerMessage uses a dynamic_cast to
 * pick out std::filesystem errors, which fileSystemMessage rewrites as a French phrase plus the
 * path concerned, ending with a period. Every other exception keeps its own what() text,
 * unchanged.
 */
#include "engine/updates/player_message.h"

#include <filesystem>
#include <system_error>

#include "engine/updates/file_primitives.h"
#include "platform/file_errors.h"

namespace qrn::updates {
namespace {

std::string fileSystemMessage(const std::filesystem::filesystem_error& error) {
  // The suffix is added only when the error names a path. With no path, ENOSPC ends as "Espace
  // disque insuffisant." and has no " : ".
  const std::string path = error.path1().empty() ? std::string() : " : " + shown(error.path1());
  // Codes from any other category get the general phrase, without a code number.
  if (error.code().category() != std::generic_category() && error.code().category() != std::system_category()) {
    return "Erreur du système de fichiers" + path;
  }
  const std::error_code code = error.code();
  using std::errc;
  // Comparing an error_code with an errc goes through the category's equivalence, so a
  // system_category code matches the same conditions as a generic one.
  const auto is = [&code](errc condition) { return code == condition; };
  // A quota error, as reported by the platform helper, is shown as lack of space too.
  if (is(errc::no_space_on_device) || oravel::platform::quotaExceeded(code)) return "Espace disque insuffisant" + path;
  if (is(errc::permission_denied) || is(errc::operation_not_permitted)) return "Accès refusé" + path;
  if (is(errc::read_only_file_system)) return "Disque en lecture seule" + path;
  if (is(errc::no_such_file_or_directory)) return "Fichier ou dossier introuvable" + path;
  if (is(errc::file_exists)) return "Un fichier existe déjà à cet emplacement" + path;
  if (is(errc::directory_not_empty)) return "Dossier non vide" + path;
  if (is(errc::not_a_directory)) return "Un fichier occupe la place d’un dossier" + path;
  if (is(errc::is_a_directory)) return "Un dossier occupe la place d’un fichier" + path;
  if (is(errc::too_many_symbolic_link_levels)) return "Lien symbolique refusé" + path;
  if (is(errc::io_error)) return "Erreur de lecture ou d’écriture sur le disque" + path;
  if (is(errc::filename_too_long)) return "Chemin trop long" + path;
  if (is(errc::device_or_resource_busy) || is(errc::text_file_busy)) return "Fichier en cours d’utilisation" + path;
  // Anything not listed above keeps its raw value. For example, EMLINK gives "(code 31)" on Linux.
  return "Erreur du système de fichiers (code " + std::to_string(code.value()) + ")" + path;
}

}  // namespace

std::string playerMessage(const std::exception& error) {
  if (const auto* fileSystem = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // The period is added here rather than in each phrase. Other messages are returned as they
    // are, with their own punctuation.
    return fileSystemMessage(*fileSystem) + ".";
  }
  return error.what();
}

}  // namespace qrn::updates
