#include <windows.h>

#include "samples/sample_system.h"

namespace oravel::samples {
namespace {

// The fault handler resumes at the point saved here (no unwinding: the frames in between hold
// nothing to destroy).
void* recovery[5];

LONG CALLBACK recoverFromFault(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  __builtin_longjmp(recovery, 1);
}

}  // namespace

void recoverFromOwnFault() {
  void* handler = AddVectoredExceptionHandler(1, recoverFromFault);
  if (__builtin_setjmp(recovery) == 0) {
    volatile int* volatile target = nullptr;
    *target = 0x52;
  }
  RemoveVectoredExceptionHandler(handler);
}

// Windows keeps named pipes outside the file system: the nearest entry that is not a regular file
// is a folder in the file's place.
void placePipe(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::create_directory(path, ignored);
}

std::filesystem::path executableFolder() {
  wchar_t buffer[32768];
  const DWORD size = GetModuleFileNameW(nullptr, buffer, 32768);
  if (size == 0 || size >= 32768) return std::filesystem::current_path();
  return std::filesystem::path(std::wstring(buffer, size)).parent_path();
}

}  // namespace oravel::samples
