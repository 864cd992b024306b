#pragma once
// Releases signed by the studio. Every manifest the update service publishes comes with a small
// signature document ({"keyId", "signature": Base64}) over its exact bytes, made with a key the
// studio keeps offline; the programs trust only the public keys built into them, plus those a key
// list signed by a trusted key adds (minus those it retires). Kept beside a stored manifest
// ("current.json.sig", in "download.json", in the bootstrap's bundle), the signature lets a
// resumed download or a repair verify the release without the network.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"

namespace qrn::updates {

// The refusal of a manifest the studio did not sign with a key this program trusts.
inline constexpr const char* unsignedRelease = "Version non signée par le studio : mise à jour refusée.";
// The refusal of a signed release older than the one installed.
inline constexpr const char* olderRelease = "Version plus ancienne que celle installée : mise à jour refusée.";

// A signature document is a few hundred bytes; a key list a few keys.
inline constexpr std::uint64_t signatureSizeLimit = 4096;
inline constexpr std::uint64_t keyListSizeLimit = 65536;

// The accepted key lists of a state tree, merged: {"keys": {keyId: Base64}, "retired": [keyId]}.
inline constexpr const char* trustedKeysName = "trusted-keys.json";

std::string encodeBase64(std::string_view bytes);
// Standard Base64 with its padding; nothing when the text is anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// The exact bytes a manifest (or a key list) is published and signed as: indented by 2, keys
// sorted, a final line feed, the form the engine stores documents in.
std::string canonicalText(const nlohmann::json& document);

// {"keyId", "signature"} of `bytes` under a PEM private key (the publishing tool, the packer).
nlohmann::json signatureDocument(std::string_view privateKeyPem, std::string_view bytes);

// Key id -> raw public key.
using KeyRing = std::map<std::string, std::string>;

// The keys built into this program (a build setting).
KeyRing builtInKeys();
// The keys trusted in this state tree: the built-in ones and those the accepted key lists add,
// minus those they retire.
KeyRing trustedKeys(const std::filesystem::path& stateRoot);
// The same for a merged document of accepted lists (see mergedKeyList).
KeyRing keysOf(const nlohmann::json& acceptedLists);

// A signature document read from outside: {"keyId", "signature"} strings, or an empty object
// when the text is anything else.
nlohmann::json parseSignature(std::string_view text);

// Whether `signature` (a parsed signature document) signs exactly `bytes` with one of `keys`.
bool signedBy(const KeyRing& keys, std::string_view bytes, const nlohmann::json& signature);
// The same, failing with `unsignedRelease`.
void requireSigned(const KeyRing& keys, std::string_view bytes, const nlohmann::json& signature);

// A key list ({"keys": [{"publicKey": Base64}], "retired": [keyId]}) and its signature document,
// as received. Accepted only when signed by a key the tree trusts now; then merged into the tree's
// "trusted-keys.json" (written atomically). Fails with `unsignedRelease`, writing nothing, otherwise.
void acceptKeyList(const std::filesystem::path& stateRoot, std::string_view listBytes,
                   std::string_view signatureText);
// The tree's accepted lists with this one merged in, checked as acceptKeyList checks it, without
// writing anything: the check keeps it only once the release it was fetched for is accepted.
nlohmann::json mergedKeyList(const std::filesystem::path& stateRoot, std::string_view listBytes,
                             std::string_view signatureText);

// The publication sequence the publishing tool puts in a manifest (0 when absent).
std::uint64_t sequenceOf(const nlohmann::json& manifest);

// Where a signature verified by a check (or by the bootstrap, for its bundle) waits for the
// installation of that manifest, in the state root.
std::filesystem::path checkedSignaturePath(const std::filesystem::path& stateRoot, Component component);

}  // namespace qrn::updates
