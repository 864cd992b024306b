#pragma once
// Dropping a file on a window of a private X server the way a file manager does: an XDND source
// that offers one file as text/uri-list, drops it at a point of the window and serves the data
// when the window asks for it.
#include <chrono>
#include <filesystem>
#include <string>

namespace oravel::testing {

// Drops `file` on the X window `windowId` (decimal, as xdotool gives it) at (x, y) in the window's
// coordinates. True once the window took the data and said it finished; false when it refused the
// drop or did not answer within `limit`.
bool dropFile(const std::string& displayName, const std::string& windowId, int x, int y,
              const std::filesystem::path& file, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace oravel::testing
