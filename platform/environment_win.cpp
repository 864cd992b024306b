/*
 * Reads variables from the Win32 environment block and changes both that block and the C runtime's
 * copy, converting between UTF-8 and UTF-16 on each call.
 */
#include "platform/environment.h"

#include <vector>

#include "platform/windows_text_win.h"

namespace oravel::platform {

std::optional<std::string> environmentValue(const std::string& name) {
  const std::wstring wideName = windows::wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // The last error is cleared first because a variable that is set but empty also returns 0.
    // Only ERROR_ENVVAR_NOT_FOUND means unset; a 0 return otherwise gives an empty string.
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // When the value fits, size counts characters without the terminator; when the buffer is too
    // small, it is the size needed including it. For a 300-character value, 256 returns 301, the
    // buffer grows to 301, and the next call returns 300.
    if (size < buffer.size()) return windows::narrow(std::wstring_view(buffer.data(), size));
    buffer.resize(size);
  }
}

// The C runtime keeps its own copy of the environment (getenv): both are changed.
void setEnvironmentValue(const std::string& name, const std::string& value) {
  const std::wstring wideName = windows::wide(name), wideValue = windows::wide(value);
  ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
  ::_wputenv_s(wideName.c_str(), wideValue.c_str());
}

void unsetEnvironmentValue(const std::string& name) {
  // A null value to SetEnvironmentVariableW deletes the variable; an empty value to _wputenv_s
  // removes it from the C runtime's copy.
  const std::wstring wideName = windows::wide(name);
  ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
  ::_wputenv_s(wideName.c_str(), L"");
}

}  // namespace oravel::platform
