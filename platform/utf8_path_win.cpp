#include "platform/utf8_path.h"

#include "platform/windows_text_win.h"

namespace oravel {

// Paths are UTF-16 here: both directions convert strictly (a lone surrogate in a file name is
// refused rather than replaced).
std::filesystem::path fromUtf8(std::string_view text) { return std::filesystem::path(platform::windows::wide(text)); }

std::string utf8(const std::filesystem::path& path) { return platform::windows::narrow(path.native()); }

}  // namespace oravel
