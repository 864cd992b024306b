#include "launcher/online/device_identity.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/credentials.h"
#include "launcher/online/credentials_lock.h"
#include "launcher/online/failure.h"

namespace qrn::online {
namespace {

// The private key blob: a little-endian magic "ECS2" and key length 32, then X, Y and d.
constexpr std::size_t blobSize = 104;
constexpr std::uint8_t blobHeader[8] = {0x45, 0x43, 0x53, 0x32, 32, 0, 0, 0};

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct NumberDeleter {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Number = std::unique_ptr<BIGNUM, NumberDeleter>;

// Wiped when it goes out of scope.
struct Blob {
  std::array<std::uint8_t, blobSize> bytes{};
  ~Blob() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

void guard(bool ok) {
  if (!ok) fail(identityUnavailable);
}

Number numberParam(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  guard(EVP_PKEY_get_bn_param(key, name, &number) == 1);
  return Number(number);
}

Key generateKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  guard(key != nullptr);
  return key;
}

void exportBlob(EVP_PKEY* key, Blob& blob) {
  std::copy(std::begin(blobHeader), std::end(blobHeader), blob.bytes.begin());
  const Number x = numberParam(key, OSSL_PKEY_PARAM_EC_PUB_X);
  const Number y = numberParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  const Number d = numberParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
  guard(BN_bn2binpad(x.get(), blob.bytes.data() + 8, 32) == 32);
  guard(BN_bn2binpad(y.get(), blob.bytes.data() + 40, 32) == 32);
  guard(BN_bn2binpad(d.get(), blob.bytes.data() + 72, 32) == 32);
}

// Rebuilds the key pair from a blob, refusing a header of another kind or a private scalar that
// does not belong to the public point.
Key importBlob(const Blob& blob) {
  guard(std::equal(std::begin(blobHeader), std::end(blobHeader), blob.bytes.begin()));
  std::array<std::uint8_t, 65> point{};
  point[0] = 0x04;
  std::copy(blob.bytes.begin() + 8, blob.bytes.begin() + 72, point.begin() + 1);
  const Number d(BN_bin2bn(blob.bytes.data() + 72, 32, nullptr));
  guard(d != nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  guard(builder != nullptr);
  OSSL_PARAM* params = nullptr;
  const bool built = OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
                     OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
                     OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1 &&
                     (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr;
  OSSL_PARAM_BLD_free(builder);
  EVP_PKEY* made = nullptr;
  EVP_PKEY_CTX* context = built ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
  const bool imported = context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                        EVP_PKEY_fromdata(context, &made, EVP_PKEY_KEYPAIR, params) == 1;
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  Key key(made);
  guard(imported && key != nullptr);
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  const bool paired = check != nullptr && EVP_PKEY_pairwise_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  guard(paired);
  return key;
}

bool emptyDocument(const nlohmann::json& stored) {
  return stored.is_null() || ((stored.is_object() || stored.is_array()) && stored.empty());
}

}  // namespace

struct DeviceIdentity::Impl {
  std::string publicKey;
  std::mutex lock;
  Key key;
};

DeviceIdentity::DeviceIdentity(const std::filesystem::path& directory) : impl_(std::make_unique<Impl>()) {
  const std::filesystem::path keyFile = directory / "device-key.json";
  CredentialsLock held(keyFile);
  const nlohmann::json stored = readCredentials(keyFile);
  Blob blob;
  const bool fresh = emptyDocument(stored);
  if (!fresh) {
    std::vector<std::uint8_t> bytes = decode64(stored.at("private").get<std::string>(), true);
    const bool fits = bytes.size() == blobSize;
    if (fits) std::copy(bytes.begin(), bytes.end(), blob.bytes.begin());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    guard(fits);
    impl_->key = importBlob(blob);
  } else {
    impl_->key = generateKey();
    exportBlob(impl_->key.get(), blob);
  }
  std::vector<std::uint8_t> point(65);
  point[0] = 0x04;
  std::copy(blob.bytes.begin() + 8, blob.bytes.begin() + 72, point.begin() + 1);
  impl_->publicKey = encode64(point, true);
  if (fresh) {
    std::vector<std::uint8_t> bytes(blob.bytes.begin(), blob.bytes.end());
    std::string text = encode64(bytes, true);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    writeCredentials(keyFile, nlohmann::json{{"private", text}});
    OPENSSL_cleanse(text.data(), text.size());
  }
}

DeviceIdentity::~DeviceIdentity() = default;

std::string DeviceIdentity::publicKey() const { return impl_->publicKey; }

std::string DeviceIdentity::canonicalText(const std::string& timestamp, const std::string& nonce,
                                          const std::string& method, const std::string& path,
                                          const std::string& bodyHash, const std::string& tokenHash) {
  return "quarrion-device-v2\n" + timestamp + "\n" + nonce + "\n" + method + "\n" + path + "\n" + bodyHash + "\n" +
         tokenHash;
}

std::string DeviceIdentity::proof(const std::string& method, const std::string& path, const nlohmann::json& body,
                                  const std::string& token) {
  std::lock_guard locked(impl_->lock);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string timestamp = std::to_string(seconds);
  const std::string nonce = randomId();
  const std::string bodyHash = qrn::updates::sha256Text(method == "GET" ? std::string() : body.dump());
  const std::string tokenHash = qrn::updates::sha256Text(token);
  const std::string requestPath = path.substr(0, path.find('?'));
  const std::string canonical = canonicalText(timestamp, nonce, method, requestPath, bodyHash, tokenHash);

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::array<unsigned char, 80> der{};
  std::size_t derSize = der.size();
  const bool signedOk = context != nullptr &&
                        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, impl_->key.get()) == 1 &&
                        EVP_DigestSign(context, der.data(), &derSize,
                                       reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size()) == 1;
  EVP_MD_CTX_free(context);
  guard(signedOk);
  const unsigned char* cursor = der.data();
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize));
  guard(parsed != nullptr);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed, &r, &s);
  std::vector<std::uint8_t> signature(64);
  const bool fits = BN_bn2binpad(r, signature.data(), 32) == 32 && BN_bn2binpad(s, signature.data() + 32, 32) == 32;
  ECDSA_SIG_free(parsed);
  guard(fits);
  return "v2." + timestamp + "." + nonce + "." + bodyHash + "." + encode64(signature, true);
}

}  // namespace qrn::online
