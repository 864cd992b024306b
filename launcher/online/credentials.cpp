#include "launcher/online/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <string>

#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/failure.h"
#include "launcher/online/identity_folder.h"
#include "platform/user_protection.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view description = "Quarrion device credentials";
constexpr off_t largestDocument = 1 << 20;  // a session or a key is a few hundred bytes
constexpr int deepestDocument = 32;

// Parses a document kept on disk, refusing nesting deeper than any account document has.
nlohmann::json parseStored(const std::string& text) {
  return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > deepestDocument) fail(identityUnavailable);
    return true;
  });
}

// The whole file, read through one descriptor that did not follow a link; nothing when missing.
std::optional<std::string> readFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(identityUnavailable);  // a link (ELOOP) or an unreadable file
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largestDocument) {
    ::close(fd);
    fail(identityUnavailable);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(largestDocument)) {
      ::close(fd);
      fail(identityUnavailable);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

void writeCredentials(const fs::path& path, const nlohmann::json& document) {
  prepareIdentityFolder(path);
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) fail(identityUnavailable);
  std::string plain = document.dump();
  const auto blob = oravel::platform::protectForUser(plain, description);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!blob) fail(identityUnavailable);
  qrn::updates::atomicJson(path, nlohmann::json{{"protected", encode64(*blob, false)}});
  if (!makeOwnerOnly(path)) fail(identityUnavailable);
}

nlohmann::json readCredentials(const fs::path& path) {
  std::error_code error;
  if (path.has_parent_path() && fs::is_symlink(fs::symlink_status(path.parent_path(), error))) {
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
  OPENSSL_cleanse(plain->data(), plain->size());
  return parseStored(plainText);
}

}  // namespace qrn::online
