#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace oravel::platform {

std::string kernelRelease() {
  struct utsname system {};
  return ::uname(&system) == 0 ? system.release : "";
}

std::string systemFamily() { return "Linux"; }

int logicalCores() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

long long memoryMiB() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<long long>(pages) * pageSize / (1024 * 1024);
}

}  // namespace oravel::platform
