#include "launcher/online/playtest.h"

namespace qrn::online {

std::string playtestMessage(PlaytestStatus status) {
  switch (status) {
    case PlaytestStatus::signInRequired:
      return "Connectez votre compte Oravel Games pour jouer.";
    case PlaytestStatus::invitationRequired:
      return "Le jeu est réservé aux développeurs et testeurs invités.";
    case PlaytestStatus::agreementRequired:
      return "Acceptez l’accord d’utilisation en vigueur pour jouer.";
    case PlaytestStatus::allowed:
      return "";
    case PlaytestStatus::unavailable:
      break;
  }
  return "La vérification du compte est indisponible. Réessayez en ligne.";
}

}  // namespace qrn::online
