#pragma once
// The cryptography of the account code: SHA-256 (platform/sha256.h), random bytes, ECDSA P-256
// keys and signatures, AES-256-GCM, and the protection of a secret for the current user
// (platform/user_protection.h). OpenSSL here; BCrypt and DPAPI on Windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sha256.h"
#include "platform/user_protection.h"

namespace oravel::platform {

// Fills `bytes` from the system's cryptographic generator; false when it cannot.
bool randomBytes(std::span<std::uint8_t> bytes);

// Overwrites memory that held a secret, in a way the compiler does not leave out.
void wipe(void* data, std::size_t size);

// An ECDSA key pair on the P-256 curve. Its stored form is the 104-byte private key blob of the
// Windows cryptography API: "ECS2" and the key length 32 (little-endian, 8 bytes in all), then
// X, Y and the private scalar d, 32 big-endian bytes each.
class P256Key {
 public:
  static constexpr std::size_t blobSize = 104;
  using Blob = std::array<std::uint8_t, blobSize>;
  using PublicPoint = std::array<std::uint8_t, 65>;  // 0x04 ‖ X ‖ Y
  using Signature = std::array<std::uint8_t, 64>;    // r ‖ s, 32 big-endian bytes each

  // A new random key; nothing when the provider fails.
  static std::optional<P256Key> generate();
  // The key of a blob; nothing when its header is of another kind or d does not belong to (X, Y).
  static std::optional<P256Key> fromBlob(const Blob& blob);

  P256Key(P256Key&&) noexcept;
  P256Key& operator=(P256Key&&) noexcept;
  ~P256Key();

  // False when the provider fails (`blob` is then wiped).
  bool exportBlob(Blob& blob) const;
  std::optional<PublicPoint> publicPoint() const;
  // The signature of SHA-256(message); nothing on failure.
  std::optional<Signature> sign(std::string_view message) const;

  struct State;

 private:
  explicit P256Key(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// AES-256-GCM with a random 12-byte nonce and a 16-byte tag. The sealed form is
// nonce ‖ cipher text ‖ tag; `associated` is authenticated, not stored.
inline constexpr std::size_t aesGcmNonceSize = 12;
inline constexpr std::size_t aesGcmTagSize = 16;
using AesKey = std::array<std::uint8_t, 32>;
std::optional<std::vector<std::uint8_t>> sealAes256Gcm(const AesKey& key, std::string_view plain,
                                                       std::string_view associated);
// The plain bytes; nothing when `sealed` is damaged, too short, or was sealed under another key
// or associated data.
std::optional<std::vector<std::uint8_t>> openAes256Gcm(const AesKey& key, const std::vector<std::uint8_t>& sealed,
                                                       std::string_view associated);

}  // namespace oravel::platform
