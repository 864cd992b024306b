/*
 * Keeps one ECDSA P-256 signing key per directory and signs requests with it. The constructor
 * takes the credentials lock on device-key.json, reads it, and either loads the stored key blob or
 * generates a key and writes its blob back while still holding the lock, so concurrent starts
 * settle on one key. The public point is cut from that blob once; proof() builds the canonical
 * text of a request and signs it, one call at a time under the mutex.
 */
#include "launcher/online/device_identity.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/credentials.h"
#include "launcher/online/credentials_lock.h"
#include "launcher/online/failure.h"
#include "platform/crypto.h"

namespace qrn::online {
namespace {

using oravel::platform::P256Key;
using oravel::platform::wipe;

// Wiped when it goes out of scope.
struct Blob {
  P256Key::Blob bytes{};
  ~Blob() { wipe(bytes.data(), bytes.size()); }
};

void guard(bool ok) {
  if (!ok) fail(identityUnavailable);
}

// Null, {} and [] count as no key; since a missing file reads as {}, it leads to a fresh key,
// while any other document must hold "private".
bool emptyDocument(const nlohmann::json& stored) {
  return stored.is_null() || ((stored.is_object() || stored.is_array()) && stored.empty());
}

}  // namespace

struct DeviceIdentity::Impl {
  std::string publicKey;
  std::mutex lock;
  std::optional<P256Key> key;
};

DeviceIdentity::DeviceIdentity(const std::filesystem::path& directory) : impl_(std::make_unique<Impl>()) {
  const std::filesystem::path keyFile = directory / "device-key.json";
  CredentialsLock held(keyFile);
  const nlohmann::json stored = readCredentials(keyFile);
  Blob blob;
  const bool fresh = emptyDocument(stored);
  if (!fresh) {
    // A non-empty document without "private" throws the JSON library's out_of_range here and is
    // never overwritten.
    std::vector<std::uint8_t> bytes = decode64(stored.at("private").get<std::string>(), true);
    // Any length but blobSize is refused; copying only on a match keeps the copy inside
    // blob.bytes, and the decoded bytes are wiped before guard can throw.
    const bool fits = bytes.size() == P256Key::blobSize;
    if (fits) std::copy(bytes.begin(), bytes.end(), blob.bytes.begin());
    wipe(bytes.data(), bytes.size());
    guard(fits);
    // A header of another kind, or a private scalar that does not belong to the public point, is refused.
    impl_->key = P256Key::fromBlob(blob.bytes);
    guard(impl_->key.has_value());
  } else {
    impl_->key = P256Key::generate();
    guard(impl_->key.has_value() && impl_->key->exportBlob(blob.bytes));
  }
  std::vector<std::uint8_t> point(65);
  point[0] = 0x04;
  // Bytes 8 to 71 of the blob, after its 8-byte header, give X ‖ Y; with the 0x04 prefix they make
  // the 65-byte point, 87 Base64 characters.
  std::copy(blob.bytes.begin() + 8, blob.bytes.begin() + 72, point.begin() + 1);
  impl_->publicKey = encode64(point, true);
  // Only a new key is written; a loaded one leaves the file as it was.
  if (fresh) {
    std::vector<std::uint8_t> bytes(blob.bytes.begin(), blob.bytes.end());
    std::string text = encode64(bytes, true);
    wipe(bytes.data(), bytes.size());
    writeCredentials(keyFile, nlohmann::json{{"private", text}});
    wipe(text.data(), text.size());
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
  // Drops the query: "/a?x=1" signs "/a"; without '?', find gives npos and the whole path stays.
  const std::string requestPath = path.substr(0, path.find('?'));
  const std::string canonical = canonicalText(timestamp, nonce, method, requestPath, bodyHash, tokenHash);

  const auto signature = impl_->key->sign(canonical);
  guard(signature.has_value());
  const std::vector<std::uint8_t> bytes(signature->begin(), signature->end());
  return "v2." + timestamp + "." + nonce + "." + bodyHash + "." + encode64(bytes, true);
}

}  // namespace qrn::online
