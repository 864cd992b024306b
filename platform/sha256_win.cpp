/*
 * Computes SHA-256 through a BCrypt hash object created from the SHA-256 algorithm provider that
 * openAlgorithm returns; the constructor throws when either cannot be had. update feeds bytes in
 * slices that fit a 32-bit length, and finish writes the 32-byte digest; ready turns false after a
 * failure or after finish, so later calls return false.
 */
#include "platform/sha256.h"

#include <climits>
#include <stdexcept>

#include "platform/bcrypt_status_win.h"

namespace oravel::platform {

struct Sha256::State {
  Algorithm algorithm;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ready = false;
  ~State() {
    // The destructor body runs before algorithm is destroyed, so the hash is released before its
    // provider.
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->algorithm = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
  if (!state_->algorithm ||
      !succeeded(BCryptCreateHash(state_->algorithm.get(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 indisponible.");
  }
  state_->ready = true;
}

Sha256::~Sha256() = default;

bool Sha256::update(const void* data, std::size_t size) {
  if (!state_->ready) return false;
  // BCryptHashData takes a 32-bit length: larger inputs go in slices.
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (size > 0) {
    // For example, 5368709120 bytes go in as 4294967295 and then 1073741825.
    const ULONG slice = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    // The API's input parameter is not const, hence the cast.
    if (!succeeded(BCryptHashData(state_->hash, const_cast<UCHAR*>(bytes), slice, 0))) {
      state_->ready = false;
      return false;
    }
    bytes += slice;
    size -= slice;
  }
  return true;
}

bool Sha256::finish(std::array<std::uint8_t, 32>& digest) {
  if (!state_->ready) return false;
  state_->ready = false;
  // Returns false when BCrypt reports a failure.
  return succeeded(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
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
