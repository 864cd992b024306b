#include "platform/system_info.h"

#include <windows.h>
#include <winternl.h>

extern "C" NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW information);

namespace oravel::platform {

// RtlGetVersion tells the true version whatever the program's manifest declares.
std::string kernelRelease() {
  RTL_OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (::RtlGetVersion(&version) != 0) return "";
  return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
         std::to_string(version.dwBuildNumber);
}

std::string systemFamily() { return "Windows"; }

int logicalCores() {
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<int>(count) : 1;
}

long long memoryMiB() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<long long>(status.ullTotalPhys / (1024 * 1024));
}

}  // namespace oravel::platform
