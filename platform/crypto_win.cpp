/*
 * Implements the same crypto calls on Windows CNG (bcrypt): random bytes, wiping, a P-256 ECDSA
 * key and AES-256-GCM. P256Key's State keeps the algorithm provider alongside the key handle. The
 * blob is the provider's private ECC blob, an 8-byte header then X, Y and d, which exportBlob and
 * fromBlob pass through unchanged. Signing hashes the message with SHA-256 and asks the provider
 * for a 64-byte r and s signature. GCM keys are rebuilt from the raw key bytes on each call, and
 * opening re-encrypts the recovered text to recompute the tag and compare it itself.
 */
#include "platform/crypto.h"

#include <algorithm>
#include <climits>

#include "platform/bcrypt_status_win.h"

namespace oravel::platform {
namespace {

constexpr std::uint8_t blobHeader[8] = {0x45, 0x43, 0x53, 0x32, 32, 0, 0, 0};  // BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32
// Header plus X and Y, 32 bytes each: 8 + 64 = 72 bytes.
constexpr std::size_t publicBlobSize = 8 + 64;

// CNG takes non-const byte pointers even for input it only reads, hence the const_cast.
UCHAR* bytesOf(std::string_view text) { return reinterpret_cast<UCHAR*>(const_cast<char*>(text.data())); }

// Any std::exception from the hash becomes an empty result, so callers only ever test the
// optional.
std::optional<std::array<std::uint8_t, 32>> digestOf(std::string_view message) {
  std::array<std::uint8_t, 32> digest{};
  try {
    Sha256 hash;
    if (!hash.update(message.data(), message.size()) || !hash.finish(digest)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return digest;
}

// digest is a non-const reference because BCryptSignHash takes a writable pointer; with no padding
// info the provider writes r then s, and any size other than 64 is refused.
std::optional<P256Key::Signature> signDigest(BCRYPT_KEY_HANDLE key, std::array<std::uint8_t, 32>& digest) {
  P256Key::Signature signature{};
  ULONG size = 0;
  if (!succeeded(BCryptSignHash(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()), signature.data(),
                                static_cast<ULONG>(signature.size()), &size, 0)) ||
      size != signature.size()) {
    return std::nullopt;
  }
  return signature;
}

// The key's public half as a BCRYPT_ECCPUBLIC_BLOB ("ECS1", 32, X, Y).
std::optional<std::array<std::uint8_t, publicBlobSize>> publicBlob(BCRYPT_KEY_HANDLE key) {
  std::array<std::uint8_t, publicBlobSize> blob{};
  ULONG size = 0;
  // The size written must be exactly 72 bytes, so an export of any other form is refused.
  if (!succeeded(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                                 &size, 0)) ||
      size != blob.size()) {
    return std::nullopt;
  }
  return blob;
}

// Whether the private scalar of `key` belongs to the public point (X, Y): a signature made with
// the key must verify under the point imported on its own. The provider does not check this on
// import.
bool pairwiseConsistent(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE key, const P256Key::Blob& blob) {
  // Only the public half goes into this blob, taken from bytes 8 to 71 of the private blob.
  std::array<std::uint8_t, publicBlobSize> point{0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};  // "ECS1"
  std::copy(blob.begin() + 8, blob.begin() + 72, point.begin() + 8);
  BCRYPT_KEY_HANDLE rawPublic = nullptr;
  // A separate key built from X and Y alone, so the verification below does not rely on the
  // private key's own public half.
  if (!succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &rawPublic, point.data(),
                                     static_cast<ULONG>(point.size()), 0))) {
    return false;
  }
  const KeyHandle publicKey(rawPublic);
  // Any fixed message serves; a signature made with d verifies under (X, Y) only when d belongs to
  // that point.
  auto digest = digestOf("Quarrion key pair check");
  if (!digest) return false;
  auto signature = signDigest(key, *digest);
  return signature && succeeded(BCryptVerifySignature(publicKey.get(), nullptr, digest->data(),
                                                      static_cast<ULONG>(digest->size()), signature->data(),
                                                      static_cast<ULONG>(signature->size()), 0));
}

}  // namespace

bool randomBytes(std::span<std::uint8_t> bytes) {
  // The count is passed as ULONG, so larger spans are refused; an empty span succeeds without
  // calling the provider.
  if (bytes.size() > ULONG_MAX) return false;
  if (bytes.empty()) return true;
  return succeeded(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

struct P256Key::State {
  Algorithm algorithm;
  KeyHandle key;
};

P256Key::P256Key(std::unique_ptr<State> state) : state_(std::move(state)) {}
P256Key::P256Key(P256Key&&) noexcept = default;
P256Key& P256Key::operator=(P256Key&&) noexcept = default;
P256Key::~P256Key() = default;

std::optional<P256Key> P256Key::generate() {
  Algorithm algorithm = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm) return std::nullopt;
  BCRYPT_KEY_HANDLE raw = nullptr;
  if (!succeeded(BCryptGenerateKeyPair(algorithm.get(), &raw, 256, 0))) return std::nullopt;
  KeyHandle key(raw);
  // A generated CNG key pair cannot be used until it is finalised.
  if (!succeeded(BCryptFinalizeKeyPair(key.get(), 0))) return std::nullopt;
  return P256Key(std::make_unique<State>(State{std::move(algorithm), std::move(key)}));
}

std::optional<P256Key> P256Key::fromBlob(const Blob& blob) {
  if (!std::equal(std::begin(blobHeader), std::end(blobHeader), blob.begin())) return std::nullopt;
  Algorithm algorithm = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm) return std::nullopt;
  Blob copy = blob;  // the import takes a writable buffer
  BCRYPT_KEY_HANDLE raw = nullptr;
  const bool imported = succeeded(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &raw,
                                                      copy.data(), static_cast<ULONG>(copy.size()), 0));
  // The copy holds d, so it is wiped whether or not the import succeeded.
  wipe(copy.data(), copy.size());
  if (!imported) return std::nullopt;
  KeyHandle key(raw);
  // Checked against the caller's blob, which still holds the X and Y the copy had before it was
  // wiped.
  if (!pairwiseConsistent(algorithm.get(), key.get(), blob)) return std::nullopt;
  return P256Key(std::make_unique<State>(State{std::move(algorithm), std::move(key)}));
}

bool P256Key::exportBlob(Blob& blob) const {
  ULONG size = 0;
  // Export writes straight into the caller's blob; it must fill the whole blob and carry the
  // header fromBlob accepts, or the blob is wiped.
  const bool ok = succeeded(BCryptExportKey(state_->key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                            static_cast<ULONG>(blob.size()), &size, 0)) &&
                  size == blob.size() && std::equal(std::begin(blobHeader), std::end(blobHeader), blob.begin());
  if (!ok) wipe(blob.data(), blob.size());
  return ok;
}

std::optional<P256Key::PublicPoint> P256Key::publicPoint() const {
  const auto blob = publicBlob(state_->key.get());
  if (!blob) return std::nullopt;
  PublicPoint point{};
  point[0] = 0x04;
  // Bytes 8 to 71 of the public blob are X then Y, and after the 0x04 prefix they fill the 65-byte
  // point.
  std::copy(blob->begin() + 8, blob->end(), point.begin() + 1);
  return point;
}

std::optional<P256Key::Signature> P256Key::sign(std::string_view message) const {
  auto digest = digestOf(message);
  if (!digest) return std::nullopt;
  return signDigest(state_->key.get(), *digest);
}

namespace {

// An AES-256-GCM key of the provider; null on failure.
KeyHandle gcmKey(const Algorithm& algorithm, const AesKey& key) {
  // A null algorithm from gcmAlgorithm ends here, so callers check only the returned handle.
  if (!algorithm) return nullptr;
  BCRYPT_KEY_HANDLE raw = nullptr;
  // BCryptGenerateSymmetricKey takes a writable pointer, so a copy is passed and then wiped.
  AesKey copy = key;
  const bool made = succeeded(BCryptGenerateSymmetricKey(algorithm.get(), &raw, nullptr, 0, copy.data(),
                                                         static_cast<ULONG>(copy.size()), 0));
  wipe(copy.data(), copy.size());
  return made ? KeyHandle(raw) : nullptr;
}

Algorithm gcmAlgorithm() {
  Algorithm algorithm = openAlgorithm(BCRYPT_AES_ALGORITHM);
  if (!algorithm) return nullptr;
  const auto* mode = reinterpret_cast<const UCHAR*>(BCRYPT_CHAIN_MODE_GCM);
  // sizeof counts the wide string's terminating null, which the property value includes.
  if (!succeeded(BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE, const_cast<UCHAR*>(mode),
                                   sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
    return nullptr;
  }
  return algorithm;
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(std::uint8_t* nonce, std::string_view associated, std::uint8_t* tag) {
  // BCRYPT_INIT_AUTH_MODE_INFO zeroes the struct and sets its size and version before the fields
  // are filled.
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = static_cast<ULONG>(aesGcmNonceSize);
  // Empty associated data is passed as a null pointer with a zero length.
  info.pbAuthData = associated.empty() ? nullptr : bytesOf(associated);
  info.cbAuthData = static_cast<ULONG>(associated.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(aesGcmTagSize);
  return info;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> sealAes256Gcm(const AesKey& key, std::string_view plain,
                                                       std::string_view associated) {
  // Capping at INT_MAX keeps every size cast to ULONG below in range.
  if (plain.size() > static_cast<std::size_t>(INT_MAX) || associated.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> sealed(aesGcmNonceSize + plain.size() + aesGcmTagSize);
  if (!randomBytes(std::span(sealed.data(), aesGcmNonceSize))) return std::nullopt;
  const Algorithm algorithm = gcmAlgorithm();
  const KeyHandle handle = gcmKey(algorithm, key);
  if (!handle) return std::nullopt;
  // The tag is written straight into the last aesGcmTagSize bytes of the result, right after the
  // ciphertext.
  auto info = modeInfo(sealed.data(), associated, sealed.data() + aesGcmNonceSize + plain.size());
  ULONG written = 0;
  // Empty text goes as null pointers with zero length; GCM writes exactly as many bytes as it
  // reads, so any other count is a failure.
  if (!succeeded(BCryptEncrypt(handle.get(), plain.empty() ? nullptr : bytesOf(plain),
                               static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                               plain.empty() ? nullptr : sealed.data() + aesGcmNonceSize,
                               static_cast<ULONG>(plain.size()), &written, 0)) ||
      written != plain.size()) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<std::vector<std::uint8_t>> openAes256Gcm(const AesKey& key, const std::vector<std::uint8_t>& sealed,
                                                       std::string_view associated) {
  if (sealed.size() < aesGcmNonceSize + aesGcmTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX) ||
      associated.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const std::size_t size = sealed.size() - aesGcmNonceSize - aesGcmTagSize;
  // The ciphertext, nonce and tag are copied out of the const input, because CNG takes writable
  // pointers.
  std::vector<std::uint8_t> input(sealed.begin() + aesGcmNonceSize, sealed.end() - aesGcmTagSize);
  std::array<std::uint8_t, aesGcmNonceSize> nonce{};
  std::copy(sealed.begin(), sealed.begin() + aesGcmNonceSize, nonce.begin());
  std::array<std::uint8_t, aesGcmTagSize> tag{};
  std::copy(sealed.end() - aesGcmTagSize, sealed.end(), tag.begin());
  const Algorithm algorithm = gcmAlgorithm();
  const KeyHandle handle = gcmKey(algorithm, key);
  if (!handle) return std::nullopt;
  std::vector<std::uint8_t> plain(size);
  auto info = modeInfo(nonce.data(), associated, tag.data());
  ULONG written = 0;
  // Decryption itself checks the tag, and a mismatch fails here; the re-encryption below then
  // recomputes the tag as well.
  bool ok = succeeded(BCryptDecrypt(handle.get(), input.empty() ? nullptr : input.data(), static_cast<ULONG>(size),
                                    &info, nullptr, 0, plain.empty() ? nullptr : plain.data(), static_cast<ULONG>(size),
                                    &written, 0)) &&
            written == size;
  // Some providers let a damaged tag through when the text is empty: the tag of the recovered text
  // under the same nonce is computed again and compared in full.
  std::array<std::uint8_t, aesGcmTagSize> expected{};
  if (ok) {
    // A fresh key handle for the re-encryption; the same nonce and associated data give the
    // received tag only when text and tag are untouched.
    const KeyHandle again = gcmKey(algorithm, key);
    auto sealInfo = modeInfo(nonce.data(), associated, expected.data());
    std::vector<std::uint8_t> cipher(size);
    ULONG sealed = 0;
    ok = again &&
         succeeded(BCryptEncrypt(again.get(), plain.empty() ? nullptr : plain.data(), static_cast<ULONG>(size),
                                 &sealInfo, nullptr, 0, cipher.empty() ? nullptr : cipher.data(),
                                 static_cast<ULONG>(size), &sealed, 0)) &&
         sealed == size;
    std::uint8_t difference = 0;
    // Every byte is compared with no early exit, so the time taken does not depend on where the
    // first difference lies.
    for (std::size_t i = 0; i < aesGcmTagSize; ++i) difference |= static_cast<std::uint8_t>(expected[i] ^ tag[i]);
    ok = ok && difference == 0;
  }
  if (!ok) {
    // Text from a message that failed any check is wiped before returning.
    wipe(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace oravel::platform
