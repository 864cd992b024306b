#include "platform/user_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/crypto.h"
#include "platform/user_folders.h"

namespace oravel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t keySize = 32;

// Wiped when it goes out of scope.
struct MasterKey {
  AesKey bytes{};
  ~MasterKey() { wipe(bytes.data(), bytes.size()); }
};

fs::path keyFolder() { return userConfigFolder() / "Kestrelworks" / "Quarrion"; }

// Creates the folder (0700 for the parts made here); false when a part is a link or not a folder.
bool ensurePrivateFolder(const fs::path& folder) {
  fs::path part;
  for (const fs::path& component : folder) {
    part /= component;
    if (component.empty() || part == part.root_path()) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

// Reads the key through one descriptor: a regular file of exactly 32 bytes, owned by this user
// and readable by nobody else. A link in its place is never followed.
bool readKey(const fs::path& file, MasterKey& key) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
            (info.st_mode & 077) == 0 && info.st_size == static_cast<off_t>(keySize);
  std::size_t got = 0;
  while (ok && got < keySize) {
    const ssize_t n = ::read(fd, key.bytes.data() + got, keySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

// A fresh key is written under a private name and then linked to the key's name: link() never
// replaces an existing file, so when two processes race the first key stays and both read it.
bool createKey(const fs::path& file) {
  MasterKey key;
  if (!randomBytes(key.bytes)) return false;
  fs::path temporary = file;
  temporary += "." + std::to_string(::getpid()) + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, key.bytes.data(), keySize) == static_cast<ssize_t>(keySize) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && (::link(temporary.c_str(), file.c_str()) == 0 || errno == EEXIST);
  ::unlink(temporary.c_str());
  return linked;
}

bool masterKey(MasterKey& key, bool create) {
  try {
    const fs::path folder = keyFolder();
    const fs::path file = folder / "credentials.key";
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
      if (errno != ENOENT || !create) return false;
      if (!ensurePrivateFolder(folder) || !createKey(file)) return false;
    }
    return readKey(file, key);
  } catch (const std::exception&) {  // no home folder
    return false;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> protectForUser(std::string_view plain, std::string_view description) {
  MasterKey key;
  if (!masterKey(key, true)) return std::nullopt;
  return sealAes256Gcm(key.bytes, plain, description);
}

std::optional<std::vector<std::uint8_t>> unprotectForUser(const std::vector<std::uint8_t>& blob,
                                                          std::string_view description) {
  if (blob.size() < aesGcmNonceSize + aesGcmTagSize) return std::nullopt;
  MasterKey key;
  if (!masterKey(key, false)) return std::nullopt;
  return openAes256Gcm(key.bytes, blob, description);
}

}  // namespace oravel::platform
