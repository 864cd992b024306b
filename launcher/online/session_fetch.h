#pragma once
// One "/me" request with the credentials stored in a state folder, made by a private account
// client that is stopped before returning.
#include <filesystem>
#include <string>

#include "launcher/online/client.h"

namespace qrn::online {

inline constexpr int sessionWaitMilliseconds = 6000;

// The "me" reply; {"me", null, "", 401} when no credentials are stored (nothing is sent); an
// empty reply (no key, status 0) when the service did not answer in time. Throws when the base
// URL is not accepted.
Reply fetchSession(const std::filesystem::path& stateDirectory, const std::string& baseUrl, bool allowLocal);

}  // namespace qrn::online
