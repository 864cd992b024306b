// DPAPI for the current user: the blob opens only for the user who protected it (on this machine
// or through the user's roaming profile), and only with the description it was made with.
#include "platform/user_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/crypto.h"

namespace oravel::platform {
namespace {

struct LocalFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// The description as UTF-16; nothing when it is not valid UTF-8.
std::optional<std::wstring> wideDescription(std::string_view description) {
  if (description.empty()) return std::wstring();
  if (description.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, description.data(),
                                         static_cast<int>(description.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, description.data(), static_cast<int>(description.size()),
                      wide.data(), length);
  return wide;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> protectForUser(std::string_view plain, std::string_view description) {
  const auto wide = wideDescription(description);
  if (!wide || plain.size() > ULONG_MAX) return std::nullopt;
  DATA_BLOB input{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB output{};
  if (!CryptProtectData(&input, wide->c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return std::nullopt;
  }
  const std::unique_ptr<BYTE, LocalFree> owned(output.pbData);
  return std::vector<std::uint8_t>(output.pbData, output.pbData + output.cbData);
}

std::optional<std::vector<std::uint8_t>> unprotectForUser(const std::vector<std::uint8_t>& blob,
                                                          std::string_view description) {
  const auto wide = wideDescription(description);
  if (!wide || blob.empty() || blob.size() > ULONG_MAX) return std::nullopt;
  DATA_BLOB input{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB output{};
  LPWSTR storedDescription = nullptr;
  if (!CryptUnprotectData(&input, &storedDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output)) {
    return std::nullopt;
  }
  const std::unique_ptr<wchar_t, LocalFree> ownedDescription(storedDescription);
  const std::unique_ptr<BYTE, LocalFree> owned(output.pbData);
  std::vector<std::uint8_t> plain(output.pbData, output.pbData + output.cbData);
  wipe(output.pbData, output.cbData);
  // DPAPI keeps the description in the blob without binding it: a blob made for another purpose
  // is refused here.
  if (storedDescription == nullptr || *wide != storedDescription) {
    wipe(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace oravel::platform
