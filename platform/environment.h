#pragma once
// This process's environment variables, changed for the programs it starts and the libraries that
// read them (tests point the per-user folders elsewhere this way).
#include <optional>
#include <string>

namespace oravel::platform {

// The variable's value (UTF-8), or nothing when unset.
std::optional<std::string> environmentValue(const std::string& name);
void setEnvironmentValue(const std::string& name, const std::string& value);
void unsetEnvironmentValue(const std::string& name);

}  // namespace oravel::platform
