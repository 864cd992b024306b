#pragma once
// What the Windows files of this layer share: UTF-16 text for the wide API, and the system's
// error numbers turned into std::error_code values that compare equal to the portable conditions
// (mingw's std::system_category does not map Windows errors to them).
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace oravel::platform::windows {

// Strict: throws std::runtime_error on text that is not valid UTF-8 (or UTF-16).
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// ERROR_FILE_NOT_FOUND -> no_such_file_or_directory, ERROR_ACCESS_DENIED -> permission_denied, ...
std::error_code errorCode(DWORD error);
inline std::error_code lastErrorCode() { return errorCode(::GetLastError()); }

// A HANDLE closed when its owner goes out of scope (INVALID_HANDLE_VALUE and null hold nothing).
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace oravel::platform::windows
