#pragma once
// Reading a picture file the player chose or dropped, before it is uploaded.
#include <cstddef>
#include <filesystem>
#include <string>

namespace qrn::social {

// Uploads are limited to 2 MiB of file data.
constexpr std::size_t uploadLimit = 2097152;

// The bytes of a PNG, JPEG or WebP file (by its extension, in any case). Throws a runtime error
// with the French message for the player: wrong extension, missing file, anything but a regular
// file (a link, a folder or a pipe is refused without waiting on it), too large, unreadable, empty.
std::string readPictureFile(const std::filesystem::path& path);

}  // namespace qrn::social
