/*
 * Checks playerMessage against several kinds of failure. Generic-category file-system errors map
 * to French phrases followed by " : path" and a final period. An unmapped code falls back to the
 * numbered form, and an error with no path gets no suffix. Other exceptions, HttpError included,
 * keep their text untouched.
 */
#include "engine/updates/player_message.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/updates/client.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;

TEST(PlayerMessage, FileSystemErrorsAreToldInFrenchWithTheirPath) {
  const struct {
    int code;
    std::string expected;
  } cases[] = {
      {ENOSPC, "Espace disque insuffisant : /jeux/é.bin."},
      {EACCES, "Accès refusé : /jeux/é.bin."},
      {EROFS, "Disque en lecture seule : /jeux/é.bin."},
      {ENOENT, "Fichier ou dossier introuvable : /jeux/é.bin."},
      {EMLINK, "Erreur du système de fichiers (code " + std::to_string(EMLINK) + ") : /jeux/é.bin."},
  };
  for (const auto& item : cases) {
    // The operation name "write" never appears in the result; only the code and the first path are
    // used.
    const fs::filesystem_error error("write", fs::path("/jeux/é.bin"), std::error_code(item.code, std::generic_category()));
    EXPECT_EQ(playerMessage(error), item.expected);
  }
  // A system_category code with no path still maps through errc equivalence and gets no " : "
  // suffix.
  EXPECT_EQ(playerMessage(fs::filesystem_error("remove", std::error_code(ENOSPC, std::system_category()))),
            "Espace disque insuffisant.");
}

TEST(PlayerMessage, OtherFailuresKeepTheirOwnText) {
  // Even text that matches a French phrase is passed through without a second period, because only
  // filesystem_error is rewritten.
  EXPECT_EQ(playerMessage(std::runtime_error("Lien symbolique refusé.")), "Lien symbolique refusé.");
  EXPECT_EQ(playerMessage(HttpError("Téléchargement refusé (HTTP 404).", 404)), "Téléchargement refusé (HTTP 404).");
}

}  // namespace
}  // namespace qrn::updates
