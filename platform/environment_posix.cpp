/*
 * Reads and changes variables through the C library's getenv, setenv and unsetenv, so getenv in
 * this process sees every change.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace oravel::platform {

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The third argument 1 overwrites any existing value.
void setEnvironmentValue(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironmentValue(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace oravel::platform
