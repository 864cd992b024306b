#pragma once
// This installation's signing key (ECDSA P-256) and the proof of possession that accompanies
// every request of a device-bound session.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::online {

class DeviceIdentity {
 public:
  // Loads the key from `directory`/"device-key.json" under its lock, or makes and stores one.
  explicit DeviceIdentity(const std::filesystem::path& directory);
  ~DeviceIdentity();
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;

  // The uncompressed public point (0x04 ‖ X ‖ Y) as URL-safe Base64 without padding: 87 characters.
  std::string publicKey() const;

  // "v2." timestamp "." nonce "." body hash "." signature, for the header "X-Quarrion-Proof".
  // `path` is the request path below the service base; a query in it is not signed.
  std::string proof(const std::string& method, const std::string& path, const nlohmann::json& body,
                    const std::string& token);

  // The text that proof() signs, for the service's verification and for tests.
  static std::string canonicalText(const std::string& timestamp, const std::string& nonce,
                                   const std::string& method, const std::string& path,
                                   const std::string& bodyHash, const std::string& tokenHash);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qrn::online
