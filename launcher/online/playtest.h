#pragma once
// The closed-test verdict of an account and the French explanation shown for each refusal.
#include <cstdint>
#include <string>

namespace qrn::online {

enum class PlaytestStatus : std::int32_t {
  signInRequired = 0,
  invitationRequired = 1,
  agreementRequired = 2,
  unavailable = 3,
  allowed = 4,
};

// Empty for allowed.
std::string playtestMessage(PlaytestStatus status);

}  // namespace qrn::online
