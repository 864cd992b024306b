// Release signatures with BCrypt. The private key file is the PKCS#8 form that OpenSSL writes for a
// P-256 key (with its public point), the only form the studio's tools make; other forms are refused.
#include "platform/signature.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/bcrypt_status_win.h"
#include "platform/crypto.h"

namespace oravel::platform {
namespace {

constexpr std::string_view pemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view pemEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t maximumPem = 4096;

// PrivateKeyInfo { version 0, { id-ecPublicKey, prime256v1 }, ECPrivateKey { 1, d, [1] point } }.
constexpr std::array<std::uint8_t, 36> beforeScalar = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                                       0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                                       0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                                       0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::array<std::uint8_t, 6> beforePoint = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t derSize = beforeScalar.size() + 32 + beforePoint.size() + 64;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void refuseKey(const char* what) { throw std::runtime_error(what); }
[[noreturn]] void invalidKey() { refuseKey("Clé de signature ECDSA P-256 invalide."); }

// Wiped when it goes out of scope.
struct Secret {
  std::string bytes;
  ~Secret() { wipe(bytes.data(), bytes.size()); }
};

std::string encodeBase64(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) text.push_back(k <= left ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return text;
}

// Strict Base64 between the armour lines; line breaks and spaces are skipped. Nothing on any other
// character or a misplaced padding.
bool decodeBase64(std::string_view text, std::string& bytes) {
  std::uint32_t group = 0;
  int count = 0, padding = 0;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      group <<= 6;
      ++count;
    } else {
      const char* found = std::find(alphabet, alphabet + 64, c);
      if (found == alphabet + 64 || padding > 0) return false;
      group = (group << 6) | static_cast<std::uint32_t>(found - alphabet);
      ++count;
    }
    if (count == 4) {
      if (padding > 2) return false;
      for (int k = 0; k < 3 - padding; ++k) bytes.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
      group = 0;
      count = 0;
    }
  }
  return count == 0;
}

P256Key keyOfPem(std::string_view pem) {
  if (pem.size() > maximumPem) invalidKey();
  const std::size_t begin = pem.find(pemBegin);
  const std::size_t end = pem.find(pemEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) invalidKey();
  Secret der;
  if (!decodeBase64(pem.substr(begin + pemBegin.size(), end - begin - pemBegin.size()), der.bytes) ||
      der.bytes.size() != derSize ||
      !std::equal(beforeScalar.begin(), beforeScalar.end(), reinterpret_cast<const std::uint8_t*>(der.bytes.data())) ||
      !std::equal(beforePoint.begin(), beforePoint.end(),
                  reinterpret_cast<const std::uint8_t*>(der.bytes.data()) + beforeScalar.size() + 32)) {
    invalidKey();
  }
  P256Key::Blob blob{0x45, 0x43, 0x53, 0x32, 32, 0, 0, 0};
  const char* scalar = der.bytes.data() + beforeScalar.size();
  const char* point = scalar + 32 + beforePoint.size();
  std::copy(point, point + 64, blob.begin() + 8);
  std::copy(scalar, scalar + 32, blob.begin() + 72);
  std::optional<P256Key> key = P256Key::fromBlob(blob);
  wipe(blob.data(), blob.size());
  if (!key) invalidKey();
  return std::move(*key);
}

std::string publicKeyBytes(const P256Key& key) {
  const auto point = key.publicPoint();
  if (!point) refuseKey("Clé publique illisible.");
  return std::string(point->begin(), point->end());
}

}  // namespace

SigningKeyPair generateSigningKey() {
  const std::optional<P256Key> key = P256Key::generate();
  P256Key::Blob blob{};
  if (!key || !key->exportBlob(blob)) refuseKey("Création de clé impossible.");
  Secret der;
  der.bytes.assign(beforeScalar.begin(), beforeScalar.end());
  der.bytes.append(blob.begin() + 72, blob.end());
  der.bytes.append(beforePoint.begin(), beforePoint.end());
  der.bytes.append(blob.begin() + 8, blob.begin() + 72);
  wipe(blob.data(), blob.size());
  Secret text{encodeBase64(der.bytes)};
  SigningKeyPair pair;
  pair.privateKeyPem = std::string(pemBegin) + "\n";
  for (std::size_t i = 0; i < text.bytes.size(); i += 64) pair.privateKeyPem += text.bytes.substr(i, 64) + "\n";
  pair.privateKeyPem += std::string(pemEnd) + "\n";
  pair.publicKey = publicKeyBytes(*key);
  return pair;
}

std::string publicKeyOf(std::string_view privateKeyPem) { return publicKeyBytes(keyOfPem(privateKeyPem)); }

std::string signMessage(std::string_view privateKeyPem, std::string_view message) {
  const std::optional<P256Key::Signature> signature = keyOfPem(privateKeyPem).sign(message);
  if (!signature) refuseKey("Signature impossible.");
  return std::string(signature->begin(), signature->end());
}

bool verifySignature(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != signingPublicKeySize || publicKey[0] != 0x04 || signature.size() != signingSignatureSize) {
    return false;
  }
  const Algorithm algorithm = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm) return false;
  std::array<std::uint8_t, 8 + 64> blob{0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};  // BCRYPT_ECCPUBLIC_BLOB, "ECS1"
  std::copy(publicKey.begin() + 1, publicKey.end(), blob.begin() + 8);
  BCRYPT_KEY_HANDLE raw = nullptr;
  // The import refuses a point that is not on the curve.
  if (!succeeded(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &raw, blob.data(),
                                     static_cast<ULONG>(blob.size()), 0))) {
    return false;
  }
  const KeyHandle key(raw);
  std::array<std::uint8_t, 32> digest{};
  try {
    Sha256 hash;
    if (!hash.update(message.data(), message.size()) || !hash.finish(digest)) return false;
  } catch (const std::exception&) {
    return false;
  }
  std::array<std::uint8_t, 64> bytes{};
  std::copy(signature.begin(), signature.end(), bytes.begin());
  return succeeded(BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                         bytes.data(), static_cast<ULONG>(bytes.size()), 0));
}

std::string keyIdOf(std::string_view publicKey) {
  Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(publicKey.data(), publicKey.size()) || !hash.finish(digest)) refuseKey("SHA-256 indisponible.");
  return hex(digest.data(), digest.size());
}

}  // namespace oravel::platform
