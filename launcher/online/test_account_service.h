#pragma once
// For tests: the reference service in plain http on loopback with its account routes, and a
// device signed in to it through the device flow (approved by the service's test control).
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/online/account_http.h"
#include "launcher/online/credentials.h"
#include "launcher/online/device_identity.h"
#include "tests/support/test_service.h"

namespace qrn::online::testing {

inline const std::string testPassword = "mot de passe de test";

class TestAccountService {
 public:
  oravel::testing::TestService service{oravel::testing::TestService::Transport::plainHttp};

  std::string baseUrl() const { return service.url("/quarrion-api/v1"); }

  std::string createAccount(const std::string& username, bool emailVerified = true) const {
    return service
        .controlPost("/_test/accounts", {{"username", username}, {"password", testPassword}, {"emailVerified", emailVerified}})
        .at("id");
  }

  void setTokenLifetime(int seconds) const { service.controlPost("/_test/token-lifetime", {{"seconds", seconds}}); }

  // {"deviceId", "deviceSecret", "userCode", …} of a new sign-in of `device`.
  nlohmann::json begin(DeviceIdentity& device) const {
    return http(baseUrl() + "/auth/device", "POST", "", {{"publicKey", device.publicKey()}}, nullptr, "");
  }

  nlohmann::json poll(DeviceIdentity& device, const nlohmann::json& login) const {
    const nlohmann::json body = {{"deviceId", login.at("deviceId")}, {"deviceSecret", login.at("deviceSecret")}};
    return http(baseUrl() + "/auth/device/token", "POST", "", body, nullptr,
                device.proof("POST", "/auth/device/token", body, ""));
  }

  void approve(const nlohmann::json& login, const std::string& username) const {
    service.controlPost("/_test/device/approve",
                        {{"userCode", login.at("userCode")}, {"username", username}, {"password", testPassword}});
  }

  // Signs the device of `onlineFolder` in as `username` and stores the session there
  // ("session.json"), as the launcher does. Returns the session document.
  nlohmann::json signIn(const std::filesystem::path& onlineFolder, const std::string& username) const {
    DeviceIdentity device(onlineFolder);
    const nlohmann::json login = begin(device);
    approve(login, username);
    const nlohmann::json session = poll(device, login);
    writeCredentials(onlineFolder / "session.json", session);
    return session;
  }

  // How many requests of `path` (below the base) the service received.
  int count(const std::string& path) const {
    int seen = 0;
    for (const auto& entry : service.requests()) seen += entry.at("path") == "/quarrion-api/v1" + path;
    return seen;
  }
};

}  // namespace qrn::online::testing
