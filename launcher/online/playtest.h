#pragma once
// The closed-test verdict of an account and the French explanation shown for each refusal.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::online {

enum class PlaytestStatus : std::int32_t {
  signInRequired = 0,
  invitationRequired = 1,
  agreementRequired = 2,
  unavailable = 3,
  allowed = 4,
};

// What the account service says of the signed-in account. user (24 hexadecimal digits) and
// revision (the accepted agreement, 64 hexadecimal digits) are set only when allowed.
struct PlaytestAccess {
  PlaytestStatus status = PlaytestStatus::unavailable;
  std::string user;
  std::string revision;
};

// Empty for allowed.
std::string playtestMessage(PlaytestStatus status);

// The verdict of a "/me" answer: anything missing or malformed is unavailable. Never throws.
PlaytestAccess playtestAccess(const nlohmann::json& me);

// The blocking checks below ask the service once about the account stored in the state folder,
// through a private account client, waiting at most 6 s. Without stored credentials nothing is
// sent. They never throw; run them off the interface thread.

// The playtest verdict of the signed-in account.
PlaytestAccess checkPlaytestAccess(const std::filesystem::path& stateDirectory, const std::string& baseUrl,
                                   bool allowLocal);

inline constexpr std::int32_t sessionSignedOut = 0;      // no account, or a session not bound to this device
inline constexpr std::int32_t sessionEmailUnverified = 1;
inline constexpr std::int32_t sessionCheckFailed = 2;
inline constexpr std::int32_t sessionVerified = 3;      // device-bound, e-mail address verified

// One of the session values above.
std::int32_t checkSession(const std::filesystem::path& stateDirectory, const std::string& baseUrl, bool allowLocal);

}  // namespace qrn::online
