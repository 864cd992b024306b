#pragma once
// The confirmation page a device sign-in opens in the browser.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::online {

// The address to open for the answer of "device_begin": its "verificationUri", with the
// registration mode added when the player is creating an account. Only an https address, or with
// `allowLocal` one on the loopback origin of `accountBaseUrl` ("http://127.0.0.1:<port>"), made
// only of URL characters, is returned; anything else gives nothing and must not be opened.
std::optional<std::string> signInPageAddress(const nlohmann::json& deviceBeginAnswer, bool createAccount,
                                             const std::string& accountBaseUrl, bool allowLocal);

}  // namespace qrn::online
