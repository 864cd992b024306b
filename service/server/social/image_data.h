#pragma once
// Pictures as the social routes carry them: standard Base64 (with "=" padding) in JSON, and the
// kinds accepted, recognised by their signatures rather than by any name.
#include <optional>
#include <string>
#include <string_view>

namespace oravel::service {

inline constexpr std::size_t maxImageBytes = 2097152;  // 2 MiB of encoded picture
// An upload's body: the Base64 of a 2 MiB picture and a few members around it.
inline constexpr std::size_t maxImageUploadBody = (maxImageBytes + 2) / 3 * 4 + 4096;

// Nothing unless `text` is canonical standard Base64: alphabet, length a multiple of 4, padding
// only at the end.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

// "png", "jpeg" or "webp" by the file's signature; nothing for anything else.
std::optional<std::string> imageKind(std::string_view bytes);

}  // namespace oravel::service
