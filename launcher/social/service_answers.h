#pragma once
// Checks of the account service's answers that the panel keeps: an answer of the wrong shape is
// refused whole ("Réponse serveur invalide") before anything of it is stored or drawn.
#include <nlohmann/json.hpp>

namespace qrn::social {

inline constexpr const char* invalidAnswer = "Réponse serveur invalide";

// The "user" of a "/me" or sign-in answer: an object with a non-empty text "id"; "username" and
// "avatar", when present, are text ("avatar" may be null).
const nlohmann::json& checkedUser(const nlohmann::json& answer);

// A "/social" answer as the panel stores it: "friends", "incoming" and "outgoing" arrays (absent
// ones become empty), friends and incoming requests with a text "id" and "username", friends'
// presence members of their types, counts that are whole and not negative.
nlohmann::json checkedSocial(const nlohmann::json& answer);

// The answer that starts a browser sign-in: a text "userCode" and "verificationUri".
void checkDeviceBegin(const nlohmann::json& answer);

}  // namespace qrn::social
