#pragma once
// What the Windows cryptography files share: whether a BCrypt call succeeded, and an algorithm
// provider closed when its owner goes out of scope.
#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <type_traits>

namespace oravel::platform {

inline bool succeeded(NTSTATUS status) { return status >= 0; }

struct AlgorithmCloser {
  void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using Algorithm = std::unique_ptr<std::remove_pointer_t<BCRYPT_ALG_HANDLE>, AlgorithmCloser>;

struct KeyDestroyer {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<BCRYPT_KEY_HANDLE>, KeyDestroyer>;

// The provider of `name` (BCRYPT_SHA256_ALGORITHM, BCRYPT_ECDSA_P256_ALGORITHM...), or null.
inline Algorithm openAlgorithm(const wchar_t* name, ULONG flags = 0) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, flags))) return nullptr;
  return Algorithm(algorithm);
}

}  // namespace oravel::platform
