/*
 * A test client that signs in to the service as a device holding a fresh P-256 key and then sends
 * authenticated requests. signIn registers the public key, approves the returned user code through
 * the service's test control endpoint, and trades the device id and secret for a token with a
 * signed proof. After that, each get or post carries the bearer token and a new proof. The proof
 * signs the timestamp, nonce, method, path, body hash and token hash. send builds a new HTTP
 * client per request, bound to clientAddress_ when one is given.
 */
#include "tests/support/signed_in_device.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include <httplib.h>

namespace oravel::testing {
namespace {

// URL-safe Base64 without padding, taking six bits at a time. For example, 65 bytes (520 bits)
// give 86 full characters with 4 bits left over, so 87 in all.
std::string urlSafe64(const unsigned char* bytes, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Bits already emitted are shifted out of the 32-bit buffer, but the & 0x3F mask reads only
    // the pending ones, so the overflow is harmless.
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += alphabet[(buffer >> bits) & 0x3F];
    }
  }
  // Leftover bits are left-aligned and padded with zeros to make one last character.
  if (bits > 0) text += alphabet[(buffer << (6 - bits)) & 0x3F];
  return text;
}

// Lower-case hex of the SHA-256 digest, always 64 characters; sha256Hex("") is the hash that
// stands for an empty token.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

// Unix time in whole seconds as decimal text.
std::string nowText() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

struct SignedInDevice::Key {
  // EVP_EC_gen gives null on failure, which signIn checks before the key is used.
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  ~Key() { EVP_PKEY_free(pkey); }

  std::string publicKey() const {
    unsigned char point[65];
    std::size_t size = 0;
    // An uncompressed P-256 point, 0x04 followed by X and Y, is exactly 65 bytes; any other size
    // throws.
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 || size != 65) {
      throw std::runtime_error("clé de test illisible");
    }
    return urlSafe64(point, size);
  }

  // r ‖ s of an ECDSA signature over SHA-256(text), URL-safe Base64.
  std::string sign(const std::string& text) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // A DER-encoded P-256 signature is at most 72 bytes, so 80 is enough.
    unsigned char der[80];
    std::size_t derSize = sizeof der;
    const bool signedOk = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                          EVP_DigestSign(context, der, &derSize, reinterpret_cast<const unsigned char*>(text.data()),
                                         text.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signedOk) throw std::runtime_error("signature de test impossible");
    const unsigned char* cursor = der;
    // The DER form is decoded to r and s, and each is left-padded to 32 bytes, giving 64 raw bytes
    // and 86 Base64 characters.
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize));
    unsigned char raw[64];
    BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw + 32, 32);
    ECDSA_SIG_free(signature);
    return urlSafe64(raw, sizeof raw);
  }
};

SignedInDevice::SignedInDevice(const TestService& service, const std::string& username, const std::string& password,
                               std::string clientAddress)
    : service_(service), origin_(service.origin()), key_(std::make_unique<Key>()), clientAddress_(std::move(clientAddress)) {
  signIn(username, password);
}

// Front supplies another origin, such as a proxy in front of the service, and the local address to
// send from.
SignedInDevice::SignedInDevice(const TestService& service, Front front, const std::string& username,
                               const std::string& password)
    : service_(service), origin_(std::move(front.origin)), key_(std::make_unique<Key>()),
      clientAddress_(std::move(front.clientAddress)) {
  signIn(username, password);
}

void SignedInDevice::signIn(const std::string& username, const std::string& password) {
  if (key_->pkey == nullptr) throw std::runtime_error("clé de test impossible");
  // The first request carries no authorisation headers.
  const Answer login = send("POST", "/auth/device", nlohmann::json{{"publicKey", key_->publicKey()}}.dump(), {});
  if (login.status != 200) throw std::runtime_error("/auth/device : " + login.body.dump());
  // Approves the user code on the user's behalf, as the user would through a browser.
  service_.controlPost("/_test/device/approve",
                      {{"userCode", login.body.at("userCode")}, {"username", username}, {"password", password}});
  const std::string body =
      nlohmann::json{{"deviceId", login.body.at("deviceId")}, {"deviceSecret", login.body.at("deviceSecret")}}.dump();
  const Answer session =
      send("POST", "/auth/device/token", body, {{"X-Quarrion-Proof", proof("POST", "/auth/device/token", body, "")}});
  if (session.status != 200 || !session.body.contains("token")) {
    throw std::runtime_error("/auth/device/token : " + session.body.dump());
  }
  token_ = session.body.at("token");
}

// Defined here, where Key is complete, as std::unique_ptr<Key> requires for its deleter.
SignedInDevice::~SignedInDevice() = default;

std::string SignedInDevice::proof(const std::string& method, const std::string& path, const std::string& body,
                                  const std::string& token) const {
  unsigned char random[24];
  // 24 random bytes give a 32-character nonce.
  RAND_bytes(random, sizeof random);
  const std::string nonce = urlSafe64(random, sizeof random);
  const std::string timestamp = nowText();
  const std::string bodyHash = sha256Hex(body);
  // The server must build the same lines in this order for the signature to check; the body hash
  // appears both here and in the header.
  const std::string canonical = "quarrion-device-v2\n" + timestamp + "\n" + nonce + "\n" + method + "\n" + path + "\n" +
                                bodyHash + "\n" + sha256Hex(token);
  // The header reads "v2.timestamp.nonce.bodyHash.signature".
  return "v2." + timestamp + "." + nonce + "." + bodyHash + "." + key_->sign(canonical);
}

SignedInDevice::Headers SignedInDevice::headers(const std::string& method, const std::string& path,
                                                const std::string& body) const {
  // For example, "/items?page=2" is signed as "/items", while send still requests the full path.
  const std::string signedPath = path.substr(0, path.find('?'));  // the query is not signed
  return {{"Authorization", "Bearer " + token_}, {"X-Quarrion-Proof", proof(method, signedPath, body, token_)}};
}

SignedInDevice::Answer SignedInDevice::get(const std::string& path) const {
  return send("GET", path, "", headers("GET", path, ""));
}

SignedInDevice::Answer SignedInDevice::post(const std::string& path, const nlohmann::json& body) const {
  const std::string text = body.dump();
  return send("POST", path, text, headers("POST", path, text));
}

SignedInDevice::Answer SignedInDevice::send(const std::string& method, const std::string& path,
                                            const std::string& body, const Headers& headers) const {
  // A new client per call, so no connection is reused between requests.
  httplib::Client client(origin_);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  // Binds the local end to clientAddress_, so the server or a front sees requests from that
  // address.
  if (!clientAddress_.empty()) client.set_interface(clientAddress_);
  httplib::Headers all(headers.begin(), headers.end());
  all.emplace("Cache-Control", "no-store");
  // accountServiceBase is prefixed to every path, including the signed one.
  const std::string target = std::string(accountServiceBase) + path;
  // Every method other than GET and PUT is sent as POST.
  const auto result = method == "GET"   ? client.Get(target, all)
                      : method == "PUT" ? client.Put(target, all, body, "application/json")
                                        : client.Post(target, all, body, "application/json");
  // A transport failure yields a default-constructed Answer.
  if (!result) return {};
  // A body that is not JSON becomes null instead of throwing.
  auto answer = nlohmann::json::parse(result->body, nullptr, false);
  if (answer.is_discarded()) answer = nullptr;
  return {result->status, std::move(answer)};
}

}  // namespace oravel::testing
