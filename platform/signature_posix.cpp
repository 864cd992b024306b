#include "platform/signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "platform/sha256.h"

namespace oravel::platform {
namespace {

constexpr std::size_t ed25519PublicKeySize = 32;
constexpr std::size_t ed25519SignatureSize = 64;

struct SigningKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SigningBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SigningContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using OwnedKey = std::unique_ptr<EVP_PKEY, SigningKeyFree>;
using OwnedBio = std::unique_ptr<BIO, SigningBioFree>;
using OwnedSigningContext = std::unique_ptr<EVP_MD_CTX, SigningContextFree>;

[[noreturn]] void refuseKey(const char* what) { throw std::runtime_error(what); }

OwnedKey privateKey(std::string_view pem) {
  OwnedBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) refuseKey("Clé de signature illisible.");
  OwnedKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) refuseKey("Clé de signature Ed25519 invalide.");
  return key;
}

std::string rawPublicKey(EVP_PKEY* key) {
  std::string raw(ed25519PublicKeySize, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
      length != ed25519PublicKeySize) {
    refuseKey("Clé publique illisible.");
  }
  return raw;
}

}  // namespace

SigningKeyPair generateSigningKey() {
  OwnedKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) refuseKey("Création de clé impossible.");
  OwnedBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    refuseKey("Création de clé impossible.");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  SigningKeyPair pair;
  pair.privateKeyPem.assign(data, static_cast<std::size_t>(length));
  pair.publicKey = rawPublicKey(key.get());
  return pair;
}

std::string publicKeyOf(std::string_view privateKeyPem) { return rawPublicKey(privateKey(privateKeyPem).get()); }

std::string signMessage(std::string_view privateKeyPem, std::string_view message) {
  const OwnedKey key = privateKey(privateKeyPem);
  OwnedSigningContext context(EVP_MD_CTX_new());
  std::string signature(ed25519SignatureSize, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != ed25519SignatureSize) {
    refuseKey("Signature impossible.");
  }
  return signature;
}

bool verifySignature(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != ed25519PublicKeySize || signature.size() != ed25519SignatureSize) return false;
  OwnedKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  OwnedSigningContext context(EVP_MD_CTX_new());
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string keyIdOf(std::string_view publicKey) {
  Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(publicKey.data(), publicKey.size()) || !hash.finish(digest)) refuseKey("SHA-256 indisponible.");
  return hex(digest.data(), digest.size());
}

}  // namespace oravel::platform
