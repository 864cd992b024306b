/*
 * Handles the studio's signing key and what it signs. createSigningKey writes a new private key to
 * a fresh file, readSigningKey loads and checks one, and writeSigned stores a JSON document with a
 * signature over its canonical text. nextSequence scans a base's manifests for the highest
 * sequence. publishKeyList checks a key list and then writes it signed. The private key moves
 * between these calls only as a PEM string.
 */
#include "service/publish/release_signing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "engine/updates/file_primitives.h"
#include "engine/updates/release_signature.h"
#include "platform/signature.h"

namespace fs = std::filesystem;

namespace oravel::publish {
namespace {

// Upper bound in bytes for a key file; anything larger is refused before it is read.
constexpr std::uintmax_t keyFileLimit = 16384;

std::uint64_t sequenceIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Parsing without exceptions turns a malformed manifest into a discarded value instead of a
  // throw; sequenceOf decides what that counts as.
  const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
  return qrn::updates::sequenceOf(manifest);
}

}  // namespace

nlohmann::json createSigningKey(const fs::path& file) {
  const platform::SigningKeyPair pair = platform::generateSigningKey();
  // O_EXCL and O_NOFOLLOW make the open fail on any existing name or link, so an existing key is
  // never replaced; 0600 keeps the file owner-only.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    if (errno == EEXIST) throw std::runtime_error("Le fichier de clé existe déjà : " + file.string());
    throw std::runtime_error("Création impossible du fichier de clé " + file.string() + " : " + std::strerror(errno));
  }
  std::size_t written = 0;
  // write may store only part of the buffer, so the loop resumes after partial writes and retries
  // on EINTR; any other failure or a zero-byte write stops it short.
  while (written < pair.privateKeyPem.size()) {
    const ssize_t step = ::write(descriptor, pair.privateKeyPem.data() + written, pair.privateKeyPem.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    written += static_cast<std::size_t>(step);
  }
  // fsync runs only when every byte was written; on any failure the file is closed and removed, so
  // no partial key is left behind.
  const bool complete = written == pair.privateKeyPem.size() && ::fsync(descriptor) == 0;
  if (::close(descriptor) != 0 || !complete) {
    ::unlink(file.c_str());
    throw std::runtime_error("Écriture incomplète du fichier de clé " + file.string());
  }
  return publicSide(pair.privateKeyPem);
}

std::string readSigningKey(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  // A failed size query yields the largest value and so also fails the limit; links are refused
  // because symlink_status does not follow them.
  if (error || !fs::is_regular_file(status) || fs::file_size(file, error) > keyFileLimit || error) {
    throw std::runtime_error("Fichier de clé de signature illisible : " + file.string());
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in) throw std::runtime_error("Fichier de clé de signature illisible : " + file.string());
  try {
    // Used only as a validity check; its error is replaced by one naming the file, so key material
    // never reaches a message.
    platform::publicKeyOf(content.str());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Fichier de clé de signature invalide (ECDSA P-256 attendu) : " + file.string());
  }
  return content.str();
}

nlohmann::json publicSide(const std::string& privateKeyPem) {
  const std::string key = platform::publicKeyOf(privateKeyPem);
  return {{"keyId", platform::keyIdOf(key)}, {"publicKey", qrn::updates::encodeBase64(key)}};
}

void writeSigned(const fs::path& file, const nlohmann::json& document, const std::string& privateKeyPem) {
  fs::path signature = file;
  signature += ".sig";
  // The engine's own writer stores the canonical form: the bytes signed are the bytes served.
  qrn::updates::atomicJson(signature,
                           qrn::updates::signatureDocument(privateKeyPem, qrn::updates::canonicalText(document)));
  qrn::updates::atomicJson(file, document);
}

std::uint64_t nextSequence(const fs::path& base) {
  std::uint64_t highest = 0;
  std::error_code error;
  // Keys.json is skipped because it is a key list, not a manifest, and ".sig" files fail the
  // extension test. A missing folder simply adds nothing, so an empty base gives 1; manifests with
  // sequences 3 and 7 give 8.
  for (const fs::path& folder : {base / "current", base / "releases"}) {
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      const fs::path path = entry->path();
      if (path.extension() == ".json" && path.filename() != "keys.json" && entry->is_regular_file(error)) {
        highest = std::max(highest, sequenceIn(path));
      }
    }
  }
  return highest + 1;
}

nlohmann::json publishKeyList(const fs::path& base, const nlohmann::json& list, const std::string& privateKeyPem) {
  static const std::regex keyId("[0-9a-f]{64}");
  if (!list.is_object()) throw std::runtime_error("Liste de clés invalide : un objet JSON est attendu.");
  // The output is rebuilt from scratch, keeping only each key's publicKey and each retired id; any
  // other fields are dropped, and a missing array becomes empty.
  nlohmann::json published{{"keys", nlohmann::json::array()}, {"retired", nlohmann::json::array()}};
  for (const nlohmann::json& entry : list.value("keys", nlohmann::json::array())) {
    const std::string key = entry.is_object() ? entry.value("publicKey", std::string()) : std::string();
    const auto raw = qrn::updates::decodeBase64(key);
    // A key is accepted only if it decodes as Base64 to exactly the platform's public key size; a
    // non-object entry is checked as an empty key string.
    if (!raw || raw->size() != platform::signingPublicKeySize) {
      throw std::runtime_error("Clé publique invalide dans la liste : " + key);
    }
    published["keys"].push_back({{"publicKey", key}});
  }
  for (const nlohmann::json& id : list.value("retired", nlohmann::json::array())) {
    if (!id.is_string() || !std::regex_match(id.get<std::string>(), keyId)) {
      throw std::runtime_error("Identifiant de clé retirée invalide : " + id.dump());
    }
    published["retired"].push_back(id);
  }
  // Nothing is written until every entry has passed, so a bad list leaves the previous keys.json
  // in place.
  qrn::updates::ensureDirectory(base / "current");
  writeSigned(base / "current" / "keys.json", published, privateKeyPem);
  return published;
}

}  // namespace oravel::publish
