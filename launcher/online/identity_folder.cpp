/*
 * Readies the parent folder of an identity file and restricts single files to their owner through
 * the platform's private-folder and private-file helpers; folder failures throw, file failures
 * return false.
 */
#include "launcher/online/identity_folder.h"

#include <system_error>

#include "launcher/online/failure.h"
#include "platform/ownership.h"
#include "platform/entry_status.h"

namespace qrn::online {

namespace fs = std::filesystem;

void prepareIdentityFolder(const fs::path& file) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code error;
  if (fs::is_symlink(oravel::platform::entryStatus(folder, error))) fail(identityFolderLinked);
  // Only the grandparent is created here, and its error is not checked: for
  // state/online/session.json that is "state", while "online" itself is left to makePrivateFolder.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    fs::create_directories(folder.parent_path(), error);
  }
  switch (oravel::platform::makePrivateFolder(folder)) {
    case oravel::platform::MadePrivate::done:
      return;
    case oravel::platform::MadePrivate::link:
      fail(identityFolderLinked);
    case oravel::platform::MadePrivate::failed:
      fail(identityUnavailable);
  }
}

bool makeOwnerOnly(const fs::path& file) {
  return oravel::platform::makePrivateFile(file) == oravel::platform::MadePrivate::done;
}

}  // namespace qrn::online
