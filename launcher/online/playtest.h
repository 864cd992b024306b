#pragma once
// The closed-test verdict of an account and the French explanation shown for each refusal.
#include <cstdint>
#include <filesystem>
#include <string>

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

// One blocking check of the signed-in account of this state folder; never throws.
PlaytestAccess checkPlaytestAccess(const std::filesystem::path& stateDirectory, const std::string& baseUrl,
                                   bool allowLocal);

}  // namespace qrn::online
