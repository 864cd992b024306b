/*
 * Writes and reads small test files in binary. writeFiles writes each entry through writeFile and
 * then sets its mode exactly, and sha256Hex hashes with the platform's Sha256 and formats the
 * digest through platform::hex.
 */
#include "tests/support/sample_files.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/sha256.h"

namespace oravel::testing {

void writeFile(const std::filesystem::path& file, std::string_view content) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checking after close also catches failures that happened while the buffer was flushed.
  if (!out) throw std::runtime_error("Écriture impossible : " + file.string());
}

void writeFiles(const std::filesystem::path& root, const FileContents& files,
                const std::set<std::string>& executables) {
  namespace fs = std::filesystem;
  for (const auto& [relative, content] : files) {
    const fs::path target = root / relative;
    writeFile(target, content);
    // Executables get 0755 and every other file 0644.
    const auto mode = executables.count(relative) != 0
                          ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec
                          : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;
    // replace sets exactly these bits whatever the umask left.
    fs::permissions(target, mode, fs::perm_options::replace);
  }
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Lecture impossible : " + file.string());
  // Reads to end of file, so an empty file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256Hex(std::string_view bytes) {
  platform::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  // Failure of either step throws; the digest always has 32 bytes, giving 64 hex characters.
  if (!hash.update(bytes.data(), bytes.size()) || !hash.finish(digest)) throw std::runtime_error("SHA-256 impossible");
  return platform::hex(digest.data(), digest.size());
}

}  // namespace oravel::testing
