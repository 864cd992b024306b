#pragma once
// Strict conversions between UTF-8 text and file-system paths. On this platform paths are
// byte strings; both directions refuse a byte sequence that is not valid UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace oravel {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text);

// Throws std::runtime_error on an invalid UTF-8 sequence.
std::filesystem::path fromUtf8(std::string_view text);
// Throws std::runtime_error when the path's bytes are not valid UTF-8.
std::string utf8(const std::filesystem::path& path);

}  // namespace oravel
