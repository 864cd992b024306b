#pragma once
// SHA-256 over bytes and streams (OpenSSL EVP here, BCrypt on Windows).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace oravel::platform {

class Sha256 {
 public:
  Sha256();  // throws std::runtime_error when no provider is available
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool update(const void* data, std::size_t size);  // false on a hashing error
  bool finish(std::array<std::uint8_t, 32>& digest);  // false on failure

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 lower-case hexadecimal digits, high nibble first.
std::string hex(const std::uint8_t* bytes, std::size_t size);

}  // namespace oravel::platform
