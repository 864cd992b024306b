/*
 * Implements the strict text conversions and error mapping declared in windows_text_win.h. wide
 * and narrow wrap the optional-returning converters and throw std::runtime_error when a conversion
 * fails. errorCode turns a Windows error number into a std::error_code that compares equal to
 * portable std::errc conditions.
 */
#include "platform/windows_text_win.h"

#include <stdexcept>

#include "platform/wide_text_win.h"

namespace oravel::platform::windows {

std::wstring wide(std::string_view text) {
  auto converted = wideFromUtf8(text);
  // Callers get a plain value or an exception, never a partly converted string.
  if (!converted) throw std::runtime_error("Texte UTF-8 invalide.");
  return *converted;
}

std::string narrow(std::wstring_view text) {
  auto converted = utf8FromWide(text);
  if (!converted) throw std::runtime_error("Texte UTF-8 invalide.");
  return *converted;
}

std::error_code errorCode(DWORD error) {
  // Several Windows errors can share one condition; for example both ERROR_SHARING_VIOLATION and
  // ERROR_LOCK_VIOLATION compare equal to device_or_resource_busy.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_CANT_RESOLVE_FILENAME:
    case 681:  // ERROR_STOPPED_ON_SYMLINK, which mingw's headers do not name
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    default:
      // Unmapped errors keep their number in the system category, so their message still names the
      // Windows error.
      return std::error_code(static_cast<int>(error), std::system_category());
  }
}

}  // namespace oravel::platform::windows
