#pragma once
// The platform this build targets and how programs are named on it.
#include <string>
#include <string_view>

namespace oravel::platform {

// "linux-x64" here; names the service paths and appears in "--launcher-version".
extern const char* const name;

// A program's file name on this platform: "quarrion" -> "quarrion" here, "quarrion.exe" on Windows.
std::string executableName(std::string_view program);

}  // namespace oravel::platform
