#include "launcher/online/credentials.h"

#include <optional>
#include <string>

#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/failure.h"
#include "launcher/online/identity_folder.h"
#include "platform/crypto.h"
#include "platform/input_file.h"
#include "platform/entry_status.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view description = "Quarrion device credentials";
constexpr std::size_t largestDocument = 1 << 20;  // a session or a key is a few hundred bytes

// Parses a document kept on disk with the bounds of every outside document.
nlohmann::json parseStored(const std::string& text) {
  try {
    return qrn::updates::parseBounded(text, qrn::updates::jsonDepthLimit, largestDocument);
  } catch (const qrn::updates::JsonRefused&) {
    fail(identityUnavailable);
  }
}

// The whole file, read through one descriptor that did not follow a link nor waited on anything
// but a regular file; nothing when missing.
std::optional<std::string> readFile(const fs::path& path) {
  oravel::platform::InputFile file;
  const auto opened = file.open(path);
  if (opened == oravel::platform::InputFile::Opened::missing) return std::nullopt;
  std::string text;
  if (opened != oravel::platform::InputFile::Opened::done || file.size() > largestDocument ||
      !file.readUpTo(largestDocument + 1, text) || text.size() > largestDocument) {
    fail(identityUnavailable);  // a link, a pipe, an unreadable or oversized file
  }
  return text;
}

}  // namespace

void writeCredentials(const fs::path& path, const nlohmann::json& document) {
  prepareIdentityFolder(path);
  std::error_code error;
  if (fs::is_symlink(oravel::platform::entryStatus(path, error))) fail(identityUnavailable);
  std::string plain = document.dump();
  const auto blob = oravel::platform::protectForUser(plain, description);
  oravel::platform::wipe(plain.data(), plain.size());
  if (!blob) fail(identityUnavailable);
  qrn::updates::atomicJson(path, nlohmann::json{{"protected", encode64(*blob, false)}});
  if (!makeOwnerOnly(path)) fail(identityUnavailable);
}

nlohmann::json readCredentials(const fs::path& path) {
  std::error_code error;
  if (path.has_parent_path() && fs::is_symlink(oravel::platform::entryStatus(path.parent_path(), error))) {
    fail(identityFolderLinked);
  }
  const auto text = readFile(path);
  if (!text) return nlohmann::json::object();
  const nlohmann::json stored = parseStored(*text);
  if (!stored.is_object() || stored.empty() || !stored.contains("protected")) return stored;
  const auto blob = decode64(stored.at("protected").get<std::string>(), false);
  auto plain = oravel::platform::unprotectForUser(blob, description);
  if (!plain) fail(identityUnavailable);
  const std::string plainText(plain->begin(), plain->end());
  oravel::platform::wipe(plain->data(), plain->size());
  return parseStored(plainText);
}

}  // namespace qrn::online
