#include "platform/shared_copy.h"

#include <array>
#include <vector>

#include "platform/entry_open_win.h"
#include "platform/sha256.h"

namespace oravel::platform {

// Byte for byte here (block cloning exists only on ReFS volumes), hashing what is written.
SharedCopy copySharingBlocks(const std::filesystem::path& source, const std::filesystem::path& destination, bool) {
  SharedCopy copy;
  std::error_code error;
  const windows::OwnedHandle in =
      windows::openEntry(source, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
  if (!in.valid()) {
    copy.result = error == std::errc::too_many_symbolic_link_levels ? SharedCopy::Result::link : SharedCopy::Result::failed;
    return copy;
  }
  if (windows::kindOfHandle(in.get()) != EntryKind::file) {
    copy.result = SharedCopy::Result::special;
    return copy;
  }
  FileHandle out =
      windows::fileHandle(windows::openEntry(destination, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error));
  if (!out.valid()) {
    copy.result = error == std::errc::too_many_symbolic_link_levels ? SharedCopy::Result::link : SharedCopy::Result::failed;
    return copy;
  }
  const HANDLE outHandle = reinterpret_cast<HANDLE>(out.native());
  if (windows::kindOfHandle(outHandle) != EntryKind::file || !::SetEndOfFile(outHandle)) return copy;
  Sha256 hash;
  std::vector<char> block(std::size_t{1} << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) return copy;
    if (got == 0) break;
    if (!hash.update(block.data(), got)) return copy;
    if (!out.writeAll(block.data(), got)) return copy;
    copy.size += got;
  }
  if (!out.flushToDisk() || !out.close()) return copy;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.finish(digest)) return copy;
  copy.sha256 = hex(digest.data(), digest.size());
  copy.result = SharedCopy::Result::done;
  return copy;
}

}  // namespace oravel::platform
