#pragma once
// The account service's cryptography (OpenSSL): random tokens, SHA-256, URL-safe Base64,
// scrypt password hashes and ECDSA P-256 signature checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oravel::service {

// `bytes` random bytes as URL-safe Base64 without padding. Throws std::runtime_error when the
// generator fails.
std::string randomToken(std::size_t bytes = 32);

std::string sha256Hex(std::string_view text);

// Nothing when a character is outside the URL-safe alphabet.
std::optional<std::vector<std::uint8_t>> decodeUrlSafe64(std::string_view text);

// scrypt's cost N (r = 8, p = 1): 16 MiB and about 50 ms a hash by default. A stored hash names its
// own N, so hashes of any allowed cost verify alike.
constexpr std::uint64_t defaultScryptCost = 16384;
// A power of two from 1024 (1 MiB) to 32768 (32 MiB, within the 64 MiB scrypt may take here).
bool isAllowedScryptCost(std::uint64_t n);

// "scrypt$N$r$p$salt$hash" with a fresh salt; never the password itself.
std::string hashPassword(std::string_view password, std::uint64_t scryptCost = defaultScryptCost);
bool passwordMatches(std::string_view stored, std::string_view password);

// Whether `point` (0x04 ‖ X ‖ Y) is a point of P-256.
bool validPublicPoint(const std::vector<std::uint8_t>& point);

// Whether `signature` (r ‖ s, 32 bytes each) signs SHA-256(`message`) under `point`.
bool signatureMatches(const std::vector<std::uint8_t>& point, std::string_view message,
                      const std::vector<std::uint8_t>& signature);

}  // namespace oravel::service
