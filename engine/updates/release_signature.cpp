/*
 * Signs and verifies manifests and key lists. Base64 is coded strictly, so each byte string has
 * exactly one text. A signature document is reduced to its "keyId" and "signature" strings and
 * checked against a key ring that maps key ids to raw public keys. The ring starts from the
 * comma-separated built-in keys, adds the keys of the merged document stored in the state root,
 * then erases every retired id. A new key list must be signed by the ring the tree trusts now;
 * mergedKeyList then folds its keys and retirements into the stored document, and acceptKeyList
 * writes the result atomically.
 */
#include "engine/updates/release_signature.h"

#include <algorithm>
#include <set>

#include "engine/updates/bounded_json.h"
#include "engine/updates/file_primitives.h"
#include "platform/signature.h"
#include "platform/entry_status.h"

// The build setting: Base64 public keys, separated by commas (written by the build).
extern const char* const qrnTrustedReleaseKeys;

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the index of `c` in the standard alphabet. Any other character gives -1, including '=',
// whose place decodeBase64 works out itself.
int sextet(char c) {
  const char* found = std::find(alphabet, alphabet + 64, c);
  return found == alphabet + 64 ? -1 : static_cast<int>(found - alphabet);
}

// Adds a Base64 public key to the ring; a malformed one is skipped.
void addKey(KeyRing& keys, std::string_view base64) {
  const std::optional<std::string> key = decodeBase64(base64);
  // A key of any other decoded length is dropped without error. A later key with the same id
  // replaces the earlier one.
  if (key && key->size() == oravel::platform::signingPublicKeySize) keys[oravel::platform::keyIdOf(*key)] = *key;
}

bool isString(const nlohmann::json& document, const char* key) {
  return document.contains(key) && document[key].is_string();
}

// The merged accepted lists of the tree, or an empty one. A document that cannot be read as one
// (cut short, overwritten) counts as none: only the built-in keys are trusted then, and the next
// key list the studio publishes is fetched again when a release needs it. A link is refused.
nlohmann::json storedLists(const fs::path& stateRoot) {
  // This is the shape keysOf iterates: an object of keys and an array of retired ids.
  const nlohmann::json none{{"keys", nlohmann::json::object()}, {"retired", nlohmann::json::array()}};
  const fs::path file = stateRoot / trustedKeysName;
  const fs::file_status status = oravel::platform::entryStatus(file);
  // The status is taken of the entry itself. A link in the file's place fails outright instead of
  // being read.
  if (fs::is_symlink(status)) fail("Lien symbolique refusé.");
  if (!fs::exists(status)) return none;
  nlohmann::json stored;
  try {
    // The limit is four times a key list, 262144 bytes. Only JSON exceptions turn into "none"; any
    // other failure propagates.
    stored = readBounded(file, jsonDepthLimit, keyListSizeLimit * 4);
  } catch (const nlohmann::json::exception&) {
    return none;
  }
  // A document of the wrong shape also counts as none. Because of this, keysOf's at("keys") and
  // at("retired") always find an object and an array.
  if (!stored.is_object() || !stored.value("keys", nlohmann::json()).is_object() ||
      !stored.value("retired", nlohmann::json()).is_array()) {
    return none;
  }
  return stored;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string text;
  // Four characters are reserved for each started group of three bytes. For example, 5 bytes give
  // (5+2)/3*4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    // For "fo" the group is 0x666F00. It yields 'Z', 'm' and '8', then '=' for the missing third
    // byte, which gives "Zm8=".
    text.push_back(i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < bytes.size() ? alphabet[group & 63] : '=');
  }
  return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // "Zm8" fails here. An empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded, and only positions 2 and 3 are counted. A '=' anywhere
    // else reaches sextet and fails.
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      // Padded positions add zero bits, so the group keeps its 24-bit layout.
      const int value = j >= 4 - padding ? 0 : sextet(text[i + j]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // The bits the padding leaves over must be zero, so that one byte string has one text.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    // For "Zm9=", '9' is 61, and 61<<6 = 0xF40 leaves 0x40 in the padded byte, so the text is
    // refused. For "Zm8=", '8' is 60, giving 0xF00, and the text decodes to "fo". Bytes are taken
    // from the top of the group: one '=' keeps two bytes, two keep one.
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<char>(group));
  }
  return bytes;
}

// nlohmann::json keeps object members in key order, so equal documents always dump to equal bytes.
std::string canonicalText(const nlohmann::json& document) { return document.dump(2) + "\n"; }

nlohmann::json signatureDocument(std::string_view privateKeyPem, std::string_view bytes) {
  // The key id is derived from the public half of the signing key, so a verifier can look the key
  // up in its ring.
  return {{"keyId", oravel::platform::keyIdOf(oravel::platform::publicKeyOf(privateKeyPem))},
          {"signature", encodeBase64(oravel::platform::signMessage(privateKeyPem, bytes))}};
}

KeyRing builtInKeys() {
  KeyRing keys;
  std::string_view list = qrnTrustedReleaseKeys;
  // Empty pieces, such as those from ",," or a trailing comma, decode to an empty string of the
  // wrong size and are skipped.
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    addKey(keys, list.substr(0, comma));
    // On the last piece `comma` equals the size, so everything left is removed and the loop ends.
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return keys;
}

KeyRing trustedKeys(const fs::path& stateRoot) { return keysOf(storedLists(stateRoot)); }

KeyRing keysOf(const nlohmann::json& stored) {
  // The stored ids are ignored, and each key is filed under the id computed from the key itself.
  // Retirements are applied after the additions, so a retired id also removes a built-in key.
  KeyRing keys = builtInKeys();
  for (const auto& [id, key] : stored.at("keys").items()) {
    if (key.is_string()) addKey(keys, key.get<std::string>());
  }
  for (const nlohmann::json& retired : stored.at("retired")) {
    if (retired.is_string()) keys.erase(retired.get<std::string>());
  }
  return keys;
}

nlohmann::json parseSignature(std::string_view text) {
  // Oversized text is turned down before any parsing. The parse allows a depth of 2 only.
  if (text.size() > signatureSizeLimit) return nlohmann::json::object();
  nlohmann::json document = parseBoundedOrDiscarded(text, 2, signatureSizeLimit);
  if (!document.is_object() || !isString(document, "keyId") || !isString(document, "signature")) {
    return nlohmann::json::object();
  }
  // Only the two strings are kept; any other member is dropped.
  return {{"keyId", document["keyId"]}, {"signature", document["signature"]}};
}

bool signedBy(const KeyRing& keys, std::string_view bytes, const nlohmann::json& signature) {
  // A malformed document, including parseSignature's empty object, simply counts as unsigned.
  if (!signature.is_object() || !isString(signature, "keyId") || !isString(signature, "signature")) return false;
  const auto key = keys.find(signature["keyId"].get<std::string>());
  if (key == keys.end()) return false;
  // A signature text that is not valid Base64 gives false before any verification.
  const std::optional<std::string> raw = decodeBase64(signature["signature"].get<std::string>());
  return raw && oravel::platform::verifySignature(key->second, bytes, *raw);
}

void requireSigned(const KeyRing& keys, std::string_view bytes, const nlohmann::json& signature) {
  if (!signedBy(keys, bytes, signature)) fail(unsignedRelease);
}

void acceptKeyList(const fs::path& stateRoot, std::string_view listBytes, std::string_view signatureText) {
  atomicJson(stateRoot / trustedKeysName, mergedKeyList(stateRoot, listBytes, signatureText));
}

nlohmann::json mergedKeyList(const fs::path& stateRoot, std::string_view listBytes, std::string_view signatureText) {
  // The check uses the ring trusted now, before this list is merged. A key the list brings
  // therefore cannot vouch for the list itself, but the list may retire the key that signed it.
  requireSigned(trustedKeys(stateRoot), listBytes, parseSignature(signatureText));
  // Parsing happens only after the signature matches these exact bytes. The allowed depth is 4.
  const nlohmann::json list = parseBoundedOrDiscarded(listBytes, 4, keyListSizeLimit);
  if (!list.is_object()) fail(unsignedRelease);
  nlohmann::json stored = storedLists(stateRoot);
  for (const nlohmann::json& entry : list.value("keys", nlohmann::json::array())) {
    if (!entry.is_object() || !isString(entry, "publicKey")) fail(unsignedRelease);
    const std::optional<std::string> key = decodeBase64(entry["publicKey"].get<std::string>());
    if (!key || key->size() != oravel::platform::signingPublicKeySize) fail(unsignedRelease);
    // The key is filed under the id computed from it, and the Base64 text is kept as received.
    stored["keys"][oravel::platform::keyIdOf(*key)] = entry["publicKey"];
  }
  // Retirements accumulate: an older list sent again cannot bring a retired key back.
  std::set<std::string> retired;
  for (const nlohmann::json& id : stored["retired"]) {
    if (id.is_string()) retired.insert(id.get<std::string>());
  }
  for (const nlohmann::json& id : list.value("retired", nlohmann::json::array())) {
    // A single non-string id refuses the whole list.
    if (!id.is_string()) fail(unsignedRelease);
    retired.insert(id.get<std::string>());
  }
  // The set is stored as a sorted array without duplicates.
  stored["retired"] = retired;
  return stored;
}

std::uint64_t sequenceOf(const nlohmann::json& manifest) {
  // A negative, fractional or text sequence also counts as 0.
  if (!manifest.is_object() || !manifest.contains("sequence")) return 0;
  const nlohmann::json& sequence = manifest["sequence"];
  return sequence.is_number_unsigned() ? sequence.get<std::uint64_t>() : 0;
}

fs::path checkedSignaturePath(const fs::path& stateRoot, Component component) {
  // The launcher has its own file, and every other component shares "available.sig".
  return stateRoot / (component == Component::launcher ? "launcher-available.sig" : "available.sig");
}

}  // namespace qrn::updates
