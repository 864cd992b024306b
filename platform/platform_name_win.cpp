/*
 * Windows values for the platform name and program file names, so "quarrion" becomes
 * "quarrion.exe".
 */
#include "platform/platform_name.h"

namespace oravel::platform {

const char* const name = "windows-x64";

std::string executableName(std::string_view program) { return std::string(program) + ".exe"; }

}  // namespace oravel::platform
