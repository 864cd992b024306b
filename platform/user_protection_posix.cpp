#include "platform/user_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/user_folders.h"

namespace oravel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

// Wiped when it goes out of scope.
struct MasterKey {
  std::array<std::uint8_t, keySize> bytes{};
  ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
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
  if (RAND_bytes(key.bytes.data(), static_cast<int>(keySize)) != 1) return false;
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

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

}  // namespace

std::optional<std::vector<std::uint8_t>> protectForUser(std::string_view plain, std::string_view description) {
  MasterKey key;
  if (!masterKey(key, true)) return std::nullopt;
  std::vector<std::uint8_t> blob(nonceSize + plain.size() + tagSize);
  if (RAND_bytes(blob.data(), static_cast<int>(nonceSize)) != 1) return std::nullopt;
  Context context(EVP_CIPHER_CTX_new());
  int length = 0;
  int tail = 0;
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), blob.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(description.data()),
                        static_cast<int>(description.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), blob.data() + nonceSize, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), blob.data() + nonceSize + length, &tail) == 1 &&
      static_cast<std::size_t>(length + tail) == plain.size() &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize),
                          blob.data() + nonceSize + plain.size()) == 1;
  if (!ok) return std::nullopt;
  return blob;
}

std::optional<std::vector<std::uint8_t>> unprotectForUser(const std::vector<std::uint8_t>& blob,
                                                          std::string_view description) {
  if (blob.size() < nonceSize + tagSize) return std::nullopt;
  MasterKey key;
  if (!masterKey(key, false)) return std::nullopt;
  const std::size_t size = blob.size() - nonceSize - tagSize;
  std::vector<std::uint8_t> plain(size);
  std::array<std::uint8_t, tagSize> tag{};
  std::copy(blob.end() - tagSize, blob.end(), tag.begin());
  Context context(EVP_CIPHER_CTX_new());
  int length = 0;
  int tail = 0;
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), blob.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(description.data()),
                        static_cast<int>(description.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &length, blob.data() + nonceSize, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + length, &tail) == 1;  // checks the tag
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace oravel::platform
