#include "platform/file_errors.h"

#include <windows.h>

namespace oravel::platform {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers do not name.
constexpr int diskQuotaExceeded = 1295;

bool quotaExceeded(const std::error_code& error) {
  return error.category() == std::system_category() && error.value() == diskQuotaExceeded;
}

}  // namespace oravel::platform
