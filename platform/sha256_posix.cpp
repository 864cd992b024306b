/*
 * Computes SHA-256 through an OpenSSL EVP digest context that the constructor creates and
 * initialises, or throws when it cannot. update feeds bytes and finish writes the 32-byte digest;
 * ready turns false after any failure and after finish, so every later call returns false.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace oravel::platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ready = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 indisponible.");
  }
  state_->ready = true;
}

Sha256::~Sha256() = default;

bool Sha256::update(const void* data, std::size_t size) {
  if (!state_->ready) return false;
  // Empty input returns before EVP is called, so a null pointer with size 0 never reaches it.
  if (size == 0) return true;
  if (EVP_DigestUpdate(state_->context, data, size) != 1) {
    state_->ready = false;
    return false;
  }
  return true;
}

bool Sha256::finish(std::array<std::uint8_t, 32>& digest) {
  if (!state_->ready) return false;
  state_->ready = false;
  unsigned int length = 0;
  // Also fails when the digest length written differs from 32.
  return EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == digest.size();
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    // Each byte gives two digits, high nibble first: 0x3A becomes "3a".
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace oravel::platform
