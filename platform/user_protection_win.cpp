// DPAPI for the current user: the blob opens only for the user who protected it (on this machine
// or through the user's roaming profile), and only with the description it was made with.
#include "platform/user_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <climits>
#include <optional>
#include <memory>
#include <string>

#include "platform/crypto.h"
#include "platform/wide_text_win.h"

namespace oravel::platform {
namespace {

struct LocalFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> protectForUser(std::string_view plain, std::string_view description) {
  const auto wide = wideFromUtf8(description);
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
  const auto wide = wideFromUtf8(description);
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
