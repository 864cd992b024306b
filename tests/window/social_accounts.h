#pragma once
// What the social window tests share: the password of their accounts, and how long one step may
// take (generous: the machine running the tests may be busy with other builds).
#include <chrono>
#include <string>

namespace oravel::testing {

inline constexpr auto stepLimit = std::chrono::seconds(90);
inline const std::string password = "mot de passe de test";

}  // namespace oravel::testing
