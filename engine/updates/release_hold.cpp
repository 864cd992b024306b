#include "engine/updates/release_hold.h"

#include <utility>

#include "engine/updates/state_tree.h"
#include "platform/folder_handle.h"

namespace qrn::updates {
namespace fs = std::filesystem;
using oravel::platform::FolderHandle;

ReleaseHold::ReleaseHold(const fs::path& release) {
  // The release folder, opened without following a link in its place.
  std::error_code error;
  FolderHandle folder = FolderHandle::open(release, error);
  // Checked under the lock: a release removed just before is not held.
  if (folder.valid() && folder.tryLock(FolderHandle::LockKind::shared, error) && folder.stillAt(release)) {
    folder_ = folder.release();
  }
}

ReleaseHold::~ReleaseHold() = default;
ReleaseHold::ReleaseHold(ReleaseHold&& other) noexcept = default;
ReleaseHold& ReleaseHold::operator=(ReleaseHold&& other) noexcept = default;

bool removeReleaseUnlessHeld(const fs::path& release, std::error_code& error) {
  error.clear();
  std::error_code failure;
  const FolderHandle folder = FolderHandle::open(release, failure);
  if (!folder.valid()) {
    if (failure == std::errc::no_such_file_or_directory) return true;
    // A link or a file in place of the folder: removed as what it is, nothing to hold there.
    if (failure == std::errc::too_many_symbolic_link_levels || failure == std::errc::not_a_directory) {
      return removeWithoutFollowing(release, error), !error;
    }
    error = failure;
    return false;
  }
  if (!folder.tryLock(FolderHandle::LockKind::exclusive, failure)) {
    error = failure;  // none when another holds it
    return false;
  }
  if (!folder.stillAt(release)) return false;  // replaced meanwhile: left for a later call
  removeWithoutFollowing(release, error);  // under the lock: a late starter finds no release
  return !error;
}

}  // namespace qrn::updates
