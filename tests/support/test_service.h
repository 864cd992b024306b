#pragma once
// The reference studio service started on a free loopback port for one test, in fault mode,
// with a private data folder and (for TLS) a test certificate authority made with openssl.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_folder.h"

namespace oravel::testing {

class TestService {
 public:
  enum class Transport { tls, plainHttp };

  // Throws std::runtime_error when the service cannot be started. `faultMode` false starts it
  // as in production (no control routes).
  explicit TestService(Transport transport = Transport::tls, bool faultMode = true);
  // With more options of the service ("--database", "--trusted-proxy", …).
  TestService(Transport transport, bool faultMode, const std::vector<std::string>& extraArguments);
  ~TestService();  // SIGTERM, wait, then the temporary folder is removed
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  std::string origin() const { return origin_; }  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT"
  std::string url(std::string_view base) const { return origin_ + std::string(base); }
  std::filesystem::path dataFolder() const { return folder_ / "data"; }
  std::filesystem::path caFile() const { return caFile_; }  // empty for plain http
  int processId() const { return pid_; }
  // Sends SIGTERM and waits for the end: the exit code (128 + signal after a kill). Once only.
  int stop();

  // "SSL_CERT_FILE=<caFile>" for a child's extra environment (nothing for plain http).
  std::vector<std::string> trustEnvironment() const;
  // Sets SSL_CERT_FILE in this process so that client code run in-process trusts the test CA.
  void trustInThisProcess() const;

  // Publishes `folder` as the current release of `base` ("/quarrion-desktop") with the
  // publishing tool and returns the manifest it printed. Throws with the tool's error text.
  // Test folders are not in git, so the release names a fixed test commit unless told otherwise.
  nlohmann::json publish(const std::filesystem::path& folder, std::string_view base,
                         std::string_view component = "game",
                         const std::vector<std::string>& capabilities = {},
                         std::string_view commit = testCommit) const;

  static constexpr std::string_view testCommit = "0123456789abcdef0123456789abcdef01234567";

  // Fault control: one fault object {"path", "kind", ...} or an array of them (see service/README.md).
  void setFault(const nlohmann::json& fault) const;
  void clearFaults() const;
  // Every request the service received so far: [{"method", "path", "range", "userAgent", ...}].
  nlohmann::json requests() const;
  void clearRequests() const;
  // POST of a control route ("/_test/accounts", …); throws unless it answers 200.
  nlohmann::json controlPost(std::string_view path, const nlohmann::json& body) const {
    return control("POST", path, body.dump());
  }

 private:
  nlohmann::json control(std::string_view method, std::string_view path, const std::string& body) const;
  void makeCertificates();

  TempFolder folder_;
  std::filesystem::path caFile_;
  std::string origin_;
  int pid_ = -1;
  int outputFd_ = -1;
};

// The paths of the built programs, for tests that run them directly.
std::filesystem::path servicePath();
std::filesystem::path publishPath();
// The reference service's test signing key (service/keys/): what the tests and the demo publish
// with, and what the programs built with the default setting trust. A test key, never a studio's.
std::filesystem::path testSigningKeyPath();
std::string testSigningKey();  // its PEM text

}  // namespace oravel::testing
