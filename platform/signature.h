#pragma once
// Signatures of published releases: ECDSA on the P-256 curve over the SHA-256 of the message,
// which every system's own cryptography does. Keys and signatures are byte strings: a private key
// as PKCS#8 PEM text, a public key as its 65-byte uncompressed point (0x04, X, Y), a signature as
// its 64 raw bytes (r then s, 32 big-endian bytes each).
#include <cstddef>
#include <string>
#include <string_view>

namespace oravel::platform {

inline constexpr std::size_t signingPublicKeySize = 65;
inline constexpr std::size_t signingSignatureSize = 64;

struct SigningKeyPair {
  std::string privateKeyPem;
  std::string publicKey;
};

// A fresh key pair. Throws std::runtime_error when no random source or provider is available.
SigningKeyPair generateSigningKey();

// The public key of a private key in PEM. Throws std::runtime_error when the text is not a P-256
// private key.
std::string publicKeyOf(std::string_view privateKeyPem);

// The signature of `message`. Throws std::runtime_error when the key is not a P-256 private key.
std::string signMessage(std::string_view privateKeyPem, std::string_view message);

// Whether `signature` is the signature of exactly `message` under `publicKey`. Malformed keys
// and signatures are simply not valid.
bool verifySignature(std::string_view publicKey, std::string_view message, std::string_view signature);

// The key's identifier: the SHA-256 of its raw public key, 64 lower-case hexadecimal digits.
std::string keyIdOf(std::string_view publicKey);

}  // namespace oravel::platform
