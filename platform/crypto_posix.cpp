/*
 * Implements the platform crypto calls on OpenSSL's EVP interfaces: random bytes, memory wiping, a
 * P-256 signing key and AES-256-GCM sealing. P256Key keeps its EVP_PKEY behind a State pointer.
 * generate or fromBlob create that key, and exportBlob, publicPoint and sign only read it. The key
 * blob is an 8-byte header followed by X, Y and the private scalar d, each 32 big-endian bytes at
 * offsets 8, 40 and 72. sign returns r and s as two 32-byte halves rather than DER. Sealed data is
 * laid out as nonce, ciphertext, then tag, and openAes256Gcm reads that same layout back.
 */
#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace oravel::platform {
namespace {

// Compared byte for byte on import and written first on export; a blob whose header differs in any
// byte is refused before its key bytes are read.
constexpr std::uint8_t blobHeader[8] = {0x45, 0x43, 0x53, 0x32, 32, 0, 0, 0};

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct NumberDeleter {
  // BN_clear_free zeroes the number before freeing it, so scalars such as d do not linger in freed
  // memory.
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Number = std::unique_ptr<BIGNUM, NumberDeleter>;
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Reads one big-number parameter of the key; null when the key lacks it or the read fails, so
// callers test each result before using it.
Number numberParam(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return nullptr;
  return Number(number);
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool randomBytes(std::span<std::uint8_t> bytes) {
  // RAND_bytes takes an int count, so a span beyond INT_MAX is refused rather than having its size
  // cut short by the cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

struct P256Key::State {
  Key key;
};

P256Key::P256Key(std::unique_ptr<State> state) : state_(std::move(state)) {}
P256Key::P256Key(P256Key&&) noexcept = default;
P256Key& P256Key::operator=(P256Key&&) noexcept = default;
P256Key::~P256Key() = default;

std::optional<P256Key> P256Key::generate() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (key == nullptr) return std::nullopt;
  return P256Key(std::make_unique<State>(State{std::move(key)}));
}

std::optional<P256Key> P256Key::fromBlob(const Blob& blob) {
  // Only the header is checked here; the key bytes themselves are judged by the import and the
  // pairwise check below.
  if (!std::equal(std::begin(blobHeader), std::end(blobHeader), blob.begin())) return std::nullopt;
  std::array<std::uint8_t, 65> point{};
  // 0x04 marks the uncompressed encoding: the prefix byte, then X, then Y, 1 + 32 + 32 = 65 bytes.
  point[0] = 0x04;
  std::copy(blob.begin() + 8, blob.begin() + 72, point.begin() + 1);
  // d is the 32 bytes at offset 72, read big-endian, so the blob is read up to byte 103.
  const Number d(BN_bin2bn(blob.data() + 72, 32, nullptr));
  if (d == nullptr) return std::nullopt;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return std::nullopt;
  OSSL_PARAM* params = nullptr;
  // Each push runs only if the one before succeeded, and params is built last, so a failed push
  // leaves built false and the import below is skipped.
  const bool built = OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
                     OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
                     OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1 &&
                     (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr;
  // The params are a separate allocation from the builder, so the builder can be freed before they
  // are used.
  OSSL_PARAM_BLD_free(builder);
  EVP_PKEY* made = nullptr;
  EVP_PKEY_CTX* context = built ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
  const bool imported = context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                        EVP_PKEY_fromdata(context, &made, EVP_PKEY_KEYPAIR, params) == 1;
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  // made is taken into ownership before it is checked, so it is freed on every return below.
  Key key(made);
  if (!imported || key == nullptr) return std::nullopt;
  // The private scalar must belong to the public point.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  const bool paired = check != nullptr && EVP_PKEY_pairwise_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  if (!paired) return std::nullopt;
  return P256Key(std::make_unique<State>(State{std::move(key)}));
}

bool P256Key::exportBlob(Blob& blob) const {
  // The header is written first; on any failure below, the whole blob, header included, is wiped,
  // so a caller never keeps a partial private key.
  std::copy(std::begin(blobHeader), std::end(blobHeader), blob.begin());
  const Number x = numberParam(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
  const Number y = numberParam(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
  const Number d = numberParam(state_->key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
  // BN_bn2binpad left-pads with zeros to exactly 32 bytes and fails when the number needs more; an
  // X whose top byte is zero, 31 significant bytes, is stored as 0x00 followed by those 31.
  const bool ok = x && y && d && BN_bn2binpad(x.get(), blob.data() + 8, 32) == 32 &&
                  BN_bn2binpad(y.get(), blob.data() + 40, 32) == 32 &&
                  BN_bn2binpad(d.get(), blob.data() + 72, 32) == 32;
  if (!ok) wipe(blob.data(), blob.size());
  return ok;
}

std::optional<P256Key::PublicPoint> P256Key::publicPoint() const {
  const Number x = numberParam(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
  const Number y = numberParam(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
  PublicPoint point{};
  // Same uncompressed form that fromBlob builds: 0x04, then X at byte 1, then Y at byte 33.
  point[0] = 0x04;
  if (!x || !y || BN_bn2binpad(x.get(), point.data() + 1, 32) != 32 ||
      BN_bn2binpad(y.get(), point.data() + 33, 32) != 32) {
    return std::nullopt;
  }
  return point;
}

std::optional<P256Key::Signature> P256Key::sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A DER ECDSA signature over P-256 is at most 2 + 2 × (2 + 33) = 72 bytes, so 80 bytes holds it;
  // derSize comes back as the length actually written.
  std::array<unsigned char, 80> der{};
  std::size_t derSize = der.size();
  const bool signedOk = context != nullptr &&
                        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, state_->key.get()) == 1 &&
                        EVP_DigestSign(context, der.data(), &derSize, bytesOf(message), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signedOk) return std::nullopt;
  const unsigned char* cursor = der.data();
  // OpenSSL yields the signature DER-encoded; it is parsed into r and s to build the fixed 64-byte
  // form.
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize));
  if (parsed == nullptr) return std::nullopt;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed, &r, &s);
  Signature signature{};
  // r fills bytes 0 to 31 and s bytes 32 to 63, each zero-padded at the front; r and s point into
  // parsed, so they are read before it is freed.
  const bool fits = BN_bn2binpad(r, signature.data(), 32) == 32 && BN_bn2binpad(s, signature.data() + 32, 32) == 32;
  ECDSA_SIG_free(parsed);
  if (!fits) return std::nullopt;
  return signature;
}

std::optional<std::vector<std::uint8_t>> sealAes256Gcm(const AesKey& key, std::string_view plain,
                                                       std::string_view associated) {
  if (plain.size() > static_cast<std::size_t>(INT_MAX) || associated.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  // With 6 bytes of text the result is aesGcmNonceSize + 6 + aesGcmTagSize bytes; the nonce is
  // drawn into its first bytes and also serves as the cipher's IV.
  std::vector<std::uint8_t> sealed(aesGcmNonceSize + plain.size() + aesGcmTagSize);
  if (!randomBytes(std::span(sealed.data(), aesGcmNonceSize))) return std::nullopt;
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  int tail = 0;
  // The first update, with a null output, feeds the associated data, and its length is overwritten
  // by the second. GCM adds no padding, so the ciphertext length must equal the text's, and the
  // tag is read only after the final call.
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(associated), static_cast<int>(associated.size())) ==
          1 &&
      EVP_EncryptUpdate(context.get(), sealed.data() + aesGcmNonceSize, &length, bytesOf(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), sealed.data() + aesGcmNonceSize + length, &tail) == 1 &&
      static_cast<std::size_t>(length + tail) == plain.size() &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGcmTagSize),
                          sealed.data() + aesGcmNonceSize + plain.size()) == 1;
  if (!ok) return std::nullopt;
  return sealed;
}

std::optional<std::vector<std::uint8_t>> openAes256Gcm(const AesKey& key, const std::vector<std::uint8_t>& sealed,
                                                       std::string_view associated) {
  // Anything shorter than nonce plus tag cannot be a sealed message; size is then the ciphertext
  // length, zero for an empty text.
  if (sealed.size() < aesGcmNonceSize + aesGcmTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX) ||
      associated.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const std::size_t size = sealed.size() - aesGcmNonceSize - aesGcmTagSize;
  std::vector<std::uint8_t> plain(size);
  std::array<std::uint8_t, aesGcmTagSize> tag{};
  std::copy(sealed.end() - aesGcmTagSize, sealed.end(), tag.begin());
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  int tail = 0;
  // The tag must be set before EVP_DecryptFinal_ex, where the comparison is made; bytes written by
  // the update are not yet authenticated.
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(associated), static_cast<int>(associated.size())) ==
          1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed.data() + aesGcmNonceSize,
                        static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(aesGcmTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + length, &tail) == 1;  // checks the tag
  if (!ok) {
    // Text recovered from a message that failed authentication is wiped rather than returned.
    wipe(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace oravel::platform
