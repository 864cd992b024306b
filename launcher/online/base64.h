#pragma once
// Base64 in the standard alphabet (with "=" padding) and the URL-safe one (without), and random
// URL-safe identifiers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::online {

std::string encode64(const std::vector<std::uint8_t>& bytes, bool urlSafe);

// Stops at the first "=" or at the end; any other character outside the alphabet throws
// "Image ou identité encodée invalide.". Left-over bits that fill no byte are dropped.
std::vector<std::uint8_t> decode64(std::string_view text, bool urlSafe);

// 24 random bytes from the system generator as URL-safe Base64: 32 characters of [A-Za-z0-9_-].
std::string randomId();

}  // namespace qrn::online
