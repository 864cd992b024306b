/*
 * Recognises a used-up disk quota by EDQUOT, whether the code came from the generic or the system
 * category.
 */
#include "platform/file_errors.h"

#include <cerrno>

namespace oravel::platform {

bool quotaExceeded(const std::error_code& error) {
  const bool systemCode = error.category() == std::generic_category() || error.category() == std::system_category();
  return systemCode && error.value() == EDQUOT;
}

}  // namespace oravel::platform
