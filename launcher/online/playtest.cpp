/*
 * Turns a "/me" answer into a playtest verdict and maps each verdict to the French text shown to
 * the player. playtestAccess checks the answer from the outside in: an object, a "playtest"
 * object, then a string status. Only "allowed" goes on to read the user id and agreement revision,
 * so refusals carry empty fields.
 */
#include "launcher/online/playtest.h"

#include <optional>
#include <regex>

namespace qrn::online {

// There is no default: unavailable breaks out to the shared text below, and so does any value
// outside the enumerators.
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

PlaytestAccess playtestAccess(const nlohmann::json& me) {
  // Built once; regex_match must cover the whole string, so upper-case digits or a 25-digit id
  // fail.
  static const std::regex userShape("[a-f0-9]{24}");
  static const std::regex revisionShape("[a-f0-9]{64}");
  const PlaytestAccess unavailable{PlaytestStatus::unavailable, {}, {}};
  if (!me.is_object()) return unavailable;
  // An absent member gives an empty string rather than nullopt, so it later fails the status
  // comparison or the regex; a non-string member gives nullopt, which is unavailable at once.
  const auto text = [](const nlohmann::json& object, const char* name) -> std::optional<std::string> {
    const auto found = object.find(name);
    if (found == object.end()) return std::string();
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  // A missing "playtest" becomes an empty object, whose empty status ends as unavailable.
  const nlohmann::json playtest = me.value("playtest", nlohmann::json::object());
  if (!playtest.is_object()) return unavailable;
  const auto status = text(playtest, "status");
  if (!status) return unavailable;
  // The three refusals need no "user" member and leave user and revision empty.
  if (*status == "sign_in_required") return PlaytestAccess{PlaytestStatus::signInRequired, {}, {}};
  if (*status == "invitation_required") return PlaytestAccess{PlaytestStatus::invitationRequired, {}, {}};
  if (*status == "agreement_required") return PlaytestAccess{PlaytestStatus::agreementRequired, {}, {}};
  if (*status != "allowed") return unavailable;
  const auto user = me.find("user");
  if (user == me.end() || !user->is_object()) return unavailable;
  const auto id = text(*user, "id");
  const auto revision = text(playtest, "revision");
  if (!id || !revision || !std::regex_match(*id, userShape) || !std::regex_match(*revision, revisionShape)) {
    return unavailable;
  }
  return PlaytestAccess{PlaytestStatus::allowed, *id, *revision};
}

}  // namespace qrn::online
