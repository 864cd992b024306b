#pragma once
// Turning the bytes of a picture file into 8-bit RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace oravel {

struct DecodedPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom
  // False when the decoder went past damaged or missing data (a truncated JPEG is filled with grey).
  bool complete = true;
};

// The largest width or height decoded; the launcher's pictures are far smaller.
constexpr std::int32_t maximumPictureSide = 8192;

struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The width and height a PNG or JPEG file declares in its header, read without decoding the
// pixels; nothing for another format or an unreadable header.
std::optional<PictureSize> pictureSize(std::span<const unsigned char> bytes);

// PNG through stb_image, JPEG through libjpeg-turbo. Nothing for another format, a damaged file, a
// picture wider or taller than maximumPictureSide, or a PNG whose compressed data inflates past what
// its dimensions need (refused as soon as it does). picture_memory::peak() then tells the most
// memory the PNG decoding held at once.
std::optional<DecodedPicture> decodePicture(std::span<const unsigned char> bytes);

}  // namespace oravel
