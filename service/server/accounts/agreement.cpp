/*
 * Holds the closed-test agreement text and derives its revision from that same text, so the two
 * cannot drift apart. Both are built once, on first call, and returned by reference for the life
 * of the process.
 */
#include "service/server/accounts/agreement.h"

#include "service/server/accounts/account_crypto.h"

namespace oravel::service {

const std::string& agreementText() {
  static const std::string text =
      "Accord d’utilisation du test fermé de Quarrion\n"
      "\n"
      "1. Le jeu est une version de test réservée aux développeurs et testeurs invités par Oravel Games.\n"
      "2. Vous ne partagez ni le jeu, ni vos identifiants, ni ce que vous voyez du jeu sans l’accord écrit "
      "d’Oravel Games.\n"
      "3. Le lanceur envoie à Oravel Games des rapports de plantage et des statistiques de lancement et, si vous "
      "l’autorisez dans les réglages, des statistiques de rendu, liés à votre compte, pour corriger et améliorer "
      "le jeu.\n"
      "4. Le jeu peut contenir des erreurs et perdre votre progression ; aucune garantie n’est donnée.\n"
      "5. Oravel Games peut mettre fin au test ou à votre invitation à tout moment.\n";
  return text;
}

const std::string& agreementRevision() {
  // Hashing the exact bytes means that editing even one character or line break gives a new
  // revision.
  static const std::string revision = sha256Hex(agreementText());
  return revision;
}

}  // namespace oravel::service
