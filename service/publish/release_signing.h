#pragma once
// The studio's signing key and what it signs: each current manifest and the key list are
// published with a signature document beside them ("<name>.sig": {"keyId", "signature"}) over
// their exact bytes. The private key is a file the studio keeps offline; it is only ever read,
// never copied, printed or logged.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace oravel::publish {

// Creates a new key file (mode 0600; an existing file or a link is never overwritten) and
// returns its public side: {"keyId", "publicKey": Base64}.
nlohmann::json createSigningKey(const std::filesystem::path& file);

// The private key of a key file, checked to be an ECDSA P-256 key. Throws std::runtime_error naming
// the file, never its content.
std::string readSigningKey(const std::filesystem::path& file);

// {"keyId", "publicKey"} of a private key.
nlohmann::json publicSide(const std::string& privateKeyPem);

// Writes `document` in its canonical form to `file`, then its signature to `file` + ".sig", each
// atomically; the signature goes first, so that the document never stands beside an older one's
// signature for longer than one rename.
void writeSigned(const std::filesystem::path& file, const nlohmann::json& document, const std::string& privateKeyPem);

// The next publication sequence of a base: one more than any manifest it holds (current or history).
std::uint64_t nextSequence(const std::filesystem::path& base);

// Checks a key list ({"keys": [{"publicKey"}], "retired": [keyId]}) and publishes it, signed, as
// "current/keys.json" of the base. Returns the list as published.
nlohmann::json publishKeyList(const std::filesystem::path& base, const nlohmann::json& list,
                              const std::string& privateKeyPem);

}  // namespace oravel::publish
