/*
 * Inline UTF-8/UTF-16 conversions returning std::nullopt on malformed input. Each asks the API for
 * the output length with a null buffer, then fills a buffer of exactly that size.
 */
#pragma once
// UTF-8 and UTF-16 for the Windows calls of the platform layer: a conversion refuses text that is
// not well formed instead of replacing characters.
#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace oravel::platform {

inline std::optional<std::wstring> wideFromUtf8(std::string_view text) {
  // An empty input returns early because the API reports 0 for it, which would otherwise read as
  // failure.
  if (text.empty()) return std::wstring();
  // The API takes an int length, so longer input is refused rather than truncated.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // With MB_ERR_INVALID_CHARS, invalid input makes the sizing call return 0, giving nullopt.
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  // The second call must produce the length the first reported; anything else is treated as
  // failure.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                          length) != length) {
    return std::nullopt;
  }
  return wide;
}

inline std::optional<std::string> utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // Same two-step pattern, with WC_ERR_INVALID_CHARS refusing lone surrogates.
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(),
                          length, nullptr, nullptr) != length) {
    return std::nullopt;
  }
  return text;
}

}  // namespace oravel::platform
