#pragma once
// How the account code fails: a std::runtime_error whose text is the French message for the player.
#include <string>

namespace qrn::online {

inline constexpr const char* identityUnavailable = "Protection de l’identité de cet appareil indisponible.";
inline constexpr const char* identityFolderLinked = "Dossier d’identité symbolique refusé.";
inline constexpr const char* sessionLockUnavailable = "Verrou de session indisponible.";
inline constexpr const char* invalidEncoding = "Image ou identité encodée invalide.";

[[noreturn]] void fail(const std::string& message);

}  // namespace qrn::online
