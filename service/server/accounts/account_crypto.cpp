/*
 * Implements the account service's primitives on OpenSSL: a URL-safe Base64 codec without padding,
 * random tokens, SHA-256 in hex, scrypt password strings and ECDSA P-256 checks. hashPassword and
 * passwordMatches share the "scrypt$N$r$p$salt$hash" layout, whose salt and hash go through the
 * same codec; validPublicPoint and signatureMatches both build their key through publicKeyOf. A
 * failing random generator or hash throws, while checks of stored or presented data answer false
 * or nothing.
 */
#include "service/server/accounts/account_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "platform/sha256.h"

namespace oravel::service {
namespace {

constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint64_t scryptR = 8;
constexpr std::uint64_t scryptP = 1;
constexpr std::size_t hashSize = 32;

// Emits one character per 6 bits as they gather, then pads the last 2 or 4 bits with zeros: 32
// bytes are 256 bits, 42 full characters plus one for the last 4 bits, 43 in all. Only the low
// bits of `bits` are read, so its high bits may be shifted out.
std::string encodeUrlSafe64(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | bytes[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += urlAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) text += urlAlphabet[(bits << (6 - count)) & 63];
  return text;
}

std::optional<std::vector<std::uint8_t>> scrypt(std::string_view password, const std::vector<std::uint8_t>& salt,
                                                std::uint64_t n, std::uint64_t r, std::uint64_t p) {
  std::vector<std::uint8_t> out(hashSize);
  // The 64 MiB cap makes OpenSSL refuse any N, r and p needing more; at r = 8, p = 1 the largest
  // allowed N of 32768 needs 128 · 8 · 32768 bytes, 32 MiB.
  if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p, 64ull << 20, out.data(),
                     out.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Key publicKeyOf(const std::vector<std::uint8_t>& point) {
  if (point.size() != 65 || point[0] != 0x04) return nullptr;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  const bool built = builder != nullptr &&
                     OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
                     OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
                     (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr;
  OSSL_PARAM_BLD_free(builder);
  EVP_PKEY* made = nullptr;
  // Each step runs only if the one before it succeeded, and the free calls below accept null.
  EVP_PKEY_CTX* context = built ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
  const bool ok = context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                  EVP_PKEY_fromdata(context, &made, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  Key key(made);
  if (!ok || !key) return nullptr;
  // fromdata does not check that the point lies on the curve.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  const bool onCurve = check != nullptr && EVP_PKEY_public_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  return onCurve ? std::move(key) : nullptr;
}

}  // namespace

std::string randomToken(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("aléa indisponible");
  return encodeUrlSafe64(random.data(), random.size());
}

std::string sha256Hex(std::string_view text) {
  platform::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(text.data(), text.size()) || !hash.finish(digest)) throw std::runtime_error("SHA-256 indisponible");
  return platform::hex(digest.data(), digest.size());
}

// Each character gives 6 bits and a byte leaves once 8 are held; bits left at the end are dropped,
// so 87 characters give 65 bytes and 2 spare bits, and empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> decodeUrlSafe64(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto value = urlAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// n & (n - 1) clears the lowest set bit, so it is zero only for powers of two: 16384 passes, 24576
// (16384 + 8192) does not.
bool isAllowedScryptCost(std::uint64_t n) { return n >= 1024 && n <= 32768 && (n & (n - 1)) == 0; }

std::string hashPassword(std::string_view password, std::uint64_t scryptCost) {
  if (!isAllowedScryptCost(scryptCost)) throw std::invalid_argument("coût scrypt invalide");
  std::vector<std::uint8_t> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw std::runtime_error("aléa indisponible");
  const auto hash = scrypt(password, salt, scryptCost, scryptR, scryptP);
  if (!hash) throw std::runtime_error("scrypt indisponible");
  // At the default cost this reads scrypt$16384$8$1$, then 22 characters of salt (128 bits) and 43
  // of hash.
  return "scrypt$" + std::to_string(scryptCost) + "$" + std::to_string(scryptR) + "$" + std::to_string(scryptP) + "$" +
         encodeUrlSafe64(salt.data(), salt.size()) + "$" + encodeUrlSafe64(hash->data(), hash->size());
}

bool passwordMatches(std::string_view stored, std::string_view password) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits on every '$', keeping empty fields, so only a string with exactly five '$' gives the
  // six parts needed.
  for (std::size_t end; (end = stored.find('$', start)) != std::string_view::npos; start = end + 1) {
    parts.emplace_back(stored.substr(start, end - start));
  }
  parts.emplace_back(stored.substr(start));
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  try {
    const auto salt = decodeUrlSafe64(parts[4]);
    const auto expected = decodeUrlSafe64(parts[5]);
    if (!salt || !expected || expected->size() != hashSize) return false;
    // N, r and p come from the stored string, so hashes of an older cost still verify; a field
    // that is not a number makes stoull throw, which ends as false.
    const auto hash = scrypt(password, *salt, std::stoull(parts[1]), std::stoull(parts[2]), std::stoull(parts[3]));
    // Constant-time comparison of all 32 bytes.
    return hash && CRYPTO_memcmp(hash->data(), expected->data(), hashSize) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool validPublicPoint(const std::vector<std::uint8_t>& point) { return publicKeyOf(point) != nullptr; }

bool signatureMatches(const std::vector<std::uint8_t>& point, std::string_view message,
                      const std::vector<std::uint8_t>& signature) {
  if (signature.size() != 64) return false;
  const Key key = publicKeyOf(point);
  if (!key) return false;
  ECDSA_SIG* parsed = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success ECDSA_SIG_set0 takes r and s, which are then freed with the signature; they are
  // freed by hand only when it could not take them.
  if (parsed == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(parsed, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(parsed);
    return false;
  }
  unsigned char* der = nullptr;
  // EVP_DigestVerify takes an ECDSA signature in DER, so the raw r ‖ s pair is re-encoded; i2d
  // allocates `der`, freed at the end.
  const int derSize = i2d_ECDSA_SIG(parsed, &der);
  ECDSA_SIG_free(parsed);
  if (derSize <= 0) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context != nullptr && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(context, der, static_cast<std::size_t>(derSize),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  OPENSSL_free(der);
  return ok;
}

}  // namespace oravel::service
