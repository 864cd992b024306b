#include "platform/atomic_replace.h"

#include "platform/entry_open_win.h"

namespace oravel::platform {
namespace {

// A folder in the target's place is refused with "access denied" too, which is no passing hold.
bool targetIsFolder(const std::filesystem::path& target) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool flushToDisk(const std::filesystem::path& path) {
  std::error_code error;
  // Flushing needs write access; a folder's entries are flushed by the write-through rename.
  windows::OwnedHandle entry = windows::openEntry(path, GENERIC_WRITE, OPEN_EXISTING, 0, error);
  if (!entry.valid()) {
    entry = windows::openEntry(path, GENERIC_READ, OPEN_EXISTING, 0, error);
    return entry.valid() && windows::kindOfHandle(entry.get()) == EntryKind::folder;
  }
  return windows::kindOfHandle(entry.get()) == EntryKind::folder || ::FlushFileBuffers(entry.get()) != 0;
}

MoveResult moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return MoveResult::done;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveResult::targetExists : MoveResult::failed;
}

// The rename replaces the target and reaches the disk in one call (write-through). A target that an
// antivirus, an indexer or a reader holds open for a moment refuses it with a sharing violation, a
// lock violation or access denied: the rename is tried again every 5 ms, 41 attempts in all, and
// only then reported busy (the caller may try again later).
ReplaceResult replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                          Durability durability) {
  const bool flushed = durability == Durability::flushed;
  if (flushed && !flushToDisk(source)) return ReplaceResult::failed;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (flushed ? MOVEFILE_WRITE_THROUGH : 0);
  constexpr int attempts = 41;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), flags)) return ReplaceResult::done;
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!held || targetIsFolder(target)) return ReplaceResult::failed;
    if (attempt == attempts) return ReplaceResult::busy;
    ::Sleep(5);
  }
}

}  // namespace oravel::platform
