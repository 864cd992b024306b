#include "tests/support/under_wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace oravel::testing {

bool runningUnderWine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version; Windows' does not.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace oravel::testing
