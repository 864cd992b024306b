#include "launcher/online/credentials_lock.h"

#include "launcher/online/failure.h"
#include "launcher/online/identity_folder.h"

namespace qrn::online {
namespace {

// The guarded path, once its folder is ready: the lock file goes nowhere else.
const std::filesystem::path& inPreparedFolder(const std::filesystem::path& guarded) {
  prepareIdentityFolder(guarded);
  return guarded;
}

}  // namespace

CredentialsLock::CredentialsLock(const std::filesystem::path& guarded)
    : lock_(inPreparedFolder(guarded), oravel::platform::LockFileReaders::currentUser) {
  if (lock_.outcome() == oravel::platform::BesideLock::Outcome::unusable) fail(identityUnavailable);
  if (!lock_.held()) fail(sessionLockUnavailable);
}

}  // namespace qrn::online
