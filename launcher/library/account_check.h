#pragma once
// The account check behind the verifyAccount action: may this device start the second game?
#include <cstdint>
#include <filesystem>
#include <string>

namespace oravel {

// 0 = not signed in on this device (or the device is not bound to the account), 1 = e-mail address
// not verified, 2 = the check failed, 3 = allowed to play. Never throws.
std::int32_t checkAccount(const std::filesystem::path& stateDirectory, const std::string& accountUrl,
                          bool allowLocalHttp);

}  // namespace oravel
