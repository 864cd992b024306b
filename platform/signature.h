#pragma once
// Ed25519 signatures of published releases: key pairs, signing and checking. Keys and signatures
// are byte strings: a private key as PKCS#8 PEM text, a public key as its 32 raw bytes, a
// signature as its 64 raw bytes.
#include <string>
#include <string_view>

namespace oravel::platform {

struct SigningKeyPair {
  std::string privateKeyPem;
  std::string publicKey;
};

// A fresh key pair. Throws std::runtime_error when no random source or provider is available.
SigningKeyPair generateSigningKey();

// The public key of a private key in PEM. Throws std::runtime_error when the text is not an
// Ed25519 private key.
std::string publicKeyOf(std::string_view privateKeyPem);

// The signature of `message`. Throws std::runtime_error when the key is not an Ed25519 private key.
std::string signMessage(std::string_view privateKeyPem, std::string_view message);

// Whether `signature` is the signature of exactly `message` under `publicKey`. Malformed keys
// and signatures are simply not valid.
bool verifySignature(std::string_view publicKey, std::string_view message, std::string_view signature);

// The key's identifier: the SHA-256 of its raw public key, 64 lower-case hexadecimal digits.
std::string keyIdOf(std::string_view publicKey);

}  // namespace oravel::platform
