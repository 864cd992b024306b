/*
 * Reports what stands at a path without following a final symbolic link, passing straight to
 * std::filesystem::symlink_status in both its error-code and throwing forms.
 */
#include "platform/entry_status.h"

namespace oravel::platform {

std::filesystem::file_status entryStatus(const std::filesystem::path& path, std::error_code& error) noexcept {
  return std::filesystem::symlink_status(path, error);
}

std::filesystem::file_status entryStatus(const std::filesystem::path& path) {
  return std::filesystem::symlink_status(path);
}

}  // namespace oravel::platform
