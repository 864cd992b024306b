#include "platform/signature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/sha256.h"

namespace oravel::platform {
namespace {

struct SigningKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SigningBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SigningContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct EcdsaSignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct ParamBuilderFree {
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
using OwnedKey = std::unique_ptr<EVP_PKEY, SigningKeyFree>;
using OwnedBio = std::unique_ptr<BIO, SigningBioFree>;
using OwnedSigningContext = std::unique_ptr<EVP_MD_CTX, SigningContextFree>;
using OwnedKeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using OwnedEcdsaSignature = std::unique_ptr<ECDSA_SIG, EcdsaSignatureFree>;

[[noreturn]] void refuseKey(const char* what) { throw std::runtime_error(what); }

bool onP256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

OwnedKey privateKey(std::string_view pem) {
  OwnedBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) refuseKey("Clé de signature illisible.");
  OwnedKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !onP256(key.get())) refuseKey("Clé de signature ECDSA P-256 invalide.");
  // A damaged file whose scalar no longer matches its public point would sign what nobody can check.
  const OwnedKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) refuseKey("Clé de signature ECDSA P-256 invalide.");
  return key;
}

std::string rawPublicKey(EVP_PKEY* key) {
  std::string raw(signingPublicKeySize, '\0');
  std::size_t length = 0;
  if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") != 1 ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(raw.data()),
                                      raw.size(), &length) != 1 ||
      length != signingPublicKeySize || raw[0] != 0x04) {
    refuseKey("Clé publique illisible.");
  }
  return raw;
}

// The key of an uncompressed point on P-256; null when the bytes are not such a point.
OwnedKey publicKeyFrom(std::string_view point) {
  if (point.size() != signingPublicKeySize || point[0] != 0x04) return nullptr;
  const std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    return nullptr;
  }
  const std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const OwnedKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  OwnedKey key(made);
  // The point must lie on the curve.
  const OwnedKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

// r ‖ s as the DER structure OpenSSL checks; empty when either half is out of range.
std::string derSignature(std::string_view raw) {
  OwnedEcdsaSignature signature(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  if (!signature || r == nullptr || s == nullptr || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  const int length = i2d_ECDSA_SIG(signature.get(), nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(signature.get(), &cursor) != length) return {};
  return der;
}

}  // namespace

SigningKeyPair generateSigningKey() {
  OwnedKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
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
  std::array<unsigned char, 80> der{};
  std::size_t length = der.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    refuseKey("Signature impossible.");
  }
  const unsigned char* cursor = der.data();
  const OwnedEcdsaSignature parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  if (!parsed) refuseKey("Signature impossible.");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  std::string signature(signingSignatureSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(signature.data());
  if (BN_bn2binpad(r, bytes, 32) != 32 || BN_bn2binpad(s, bytes + 32, 32) != 32) refuseKey("Signature impossible.");
  return signature;
}

bool verifySignature(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != signingSignatureSize) return false;
  const OwnedKey key = publicKeyFrom(publicKey);
  const std::string der = derSignature(signature);
  OwnedSigningContext context(EVP_MD_CTX_new());
  if (!key || der.empty() || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string keyIdOf(std::string_view publicKey) {
  Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(publicKey.data(), publicKey.size()) || !hash.finish(digest)) refuseKey("SHA-256 indisponible.");
  return hex(digest.data(), digest.size());
}

}  // namespace oravel::platform
