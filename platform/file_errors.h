#pragma once
// The file-system errors the portable conditions of std::errc do not name.
#include <system_error>

namespace oravel::platform {

// The user's disk quota is used up (EDQUOT here, ERROR_DISK_QUOTA_EXCEEDED on Windows).
bool quotaExceeded(const std::error_code& error);

}  // namespace oravel::platform
