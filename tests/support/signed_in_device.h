#pragma once
// For service tests: a device key made in memory, signed in to the reference service (plain
// http) as an account through the device flow, approved by the service's test control; its
// requests carry the bearer token and a fresh device proof, as the launcher's do.
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/test_service.h"

namespace oravel::testing {

inline constexpr const char* accountServiceBase = "/quarrion-api/v1";

class SignedInDevice {
 public:
  struct Answer {
    int status = 0;  // 0: no answer
    nlohmann::json body;  // null when the body is not JSON
  };
  using Headers = std::multimap<std::string, std::string>;

  // Signs `username` in with `password`; throws std::runtime_error when a step fails. Requests go
  // from `clientAddress` when given (any 127.x.y.z is this machine), as from a launcher of its own.
  SignedInDevice(const TestService& service, const std::string& username, const std::string& password,
                 std::string clientAddress = "");
  // The same through a front (nginx); `service` only approves the sign-in.
  struct Front {
    std::string origin;  // "http://127.0.0.1:PORT"
    std::string clientAddress = "";  // as above
  };
  SignedInDevice(const TestService& service, Front front, const std::string& username, const std::string& password);
  ~SignedInDevice();
  SignedInDevice(const SignedInDevice&) = delete;
  SignedInDevice& operator=(const SignedInDevice&) = delete;

  const std::string& token() const { return token_; }

  // "Authorization" and "X-Quarrion-Proof" for a request of `path` (below the service base, with
  // its query if any).
  Headers headers(const std::string& method, const std::string& path, const std::string& body) const;
  // The proof header's value for any token.
  std::string proof(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token) const;

  Answer get(const std::string& path) const;
  Answer post(const std::string& path, const nlohmann::json& body) const;
  // A GET, POST or PUT with the headers given (none added).
  Answer send(const std::string& method, const std::string& path, const std::string& body, const Headers& headers) const;

 private:
  struct Key;
  void signIn(const std::string& username, const std::string& password);

  const TestService& service_;
  std::string origin_;
  std::unique_ptr<Key> key_;
  std::string clientAddress_;
  std::string token_;
};

}  // namespace oravel::testing
