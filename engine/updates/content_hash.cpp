/*
 * Wraps the platform SHA-256 provider in one object. Bytes go in through add, a whole file through
 * addFile, or the rest of an open handle through addOpenFile; hex then finishes the digest as
 * lower-case hex. Provider and open failures become player-facing runtime_errors through fail.
 * addOpenFile instead reports a read error as false and lets its caller choose the message.
 */
#include "engine/updates/content_hash.h"

#include <array>
#include <system_error>
#include <vector>

#include "engine/updates/file_primitives.h"
#include "platform/input_file.h"
#include "platform/sha256.h"
#include "platform/entry_status.h"

namespace qrn::updates {

// Any exception from creating the provider is turned into a single player message.
ContentHash::ContentHash() {
  try {
    hash_ = std::make_unique<oravel::platform::Sha256>();
  } catch (const std::exception&) {
    fail("SHA-256 indisponible.");
  }
}

ContentHash::~ContentHash() = default;
ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;

void ContentHash::add(const void* data, std::size_t size) {
  // Zero-length input never reaches the provider.
  if (size > 0 && !hash_->update(data, size)) fail("Calcul SHA-256 impossible.");
}

void ContentHash::addFile(const std::filesystem::path& path) {
  // Never through a link, and never waiting on a pipe in the file's place.
  oravel::platform::InputFile file;
  const auto opened = file.open(path);
  std::error_code ignored;
  // A folder opens as "special". It is reported as an incomplete read rather than an impossible
  // one.
  if (opened == oravel::platform::InputFile::Opened::special &&
      std::filesystem::is_directory(oravel::platform::entryStatus(path, ignored))) {
    fail("Lecture incomplète : " + shown(path));  // a folder is there but holds no bytes to read
  }
  if (opened != oravel::platform::InputFile::Opened::done) fail("Lecture impossible : " + shown(path));
  if (!addOpenFile(file.handle())) fail("Lecture incomplète : " + shown(path));
}

bool ContentHash::addOpenFile(const oravel::platform::FileHandle& file) {
  // One 64 KiB buffer is reused for the whole file; a read of zero bytes marks the end.
  std::vector<char> block(65536);
  for (;;) {
    const auto got = file.read(block.data(), block.size());
    if (!got) return false;
    if (*got == 0) return true;
    add(block.data(), *got);
  }
}

std::string ContentHash::hex() {
  std::array<std::uint8_t, 32> digest{};
  // The provider is finished here, so no more input may be added after hex.
  if (!hash_->finish(digest)) fail("SHA-256 impossible.");
  return oravel::platform::hex(digest.data(), digest.size());
}

}  // namespace qrn::updates
