#include "launcher/ui/picture_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>
#include <stb_image.h>

#include "launcher/ui/picture_memory.h"

namespace oravel {
namespace {

bool acceptedSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= maximumPictureSide && height <= maximumPictureSide;
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// stb_image trusts a chunk's declared length: it grows its buffer to hold a data chunk before it
// reads it (an 80-byte file made it ask for 2 GiB), and copies an empty first data chunk through a
// null buffer. Every chunk up to the end chunk must lie within the file, and no data chunk may be
// empty, before stb reads it.
bool soundPngChunks(std::span<const unsigned char> bytes) {
  if (bytes.size() < 8) return false;
  std::size_t at = 8;  // past the signature
  while (bytes.size() - at >= 12) {
    const std::uint32_t length = bigEndian32(&bytes[at]);
    const unsigned char* type = &bytes[at + 4];
    if (std::equal(type, type + 4, "IEND")) return true;
    if (length == 0 && std::equal(type, type + 4, "IDAT")) return false;
    if (length > bytes.size() - at - 12) return false;
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;  // no end chunk
}

// What the header's dimensions need once inflated: each row of each pass (7 passes when
// interlaced) with its filter byte, as the decoder lays them out. Nothing for a header that does not
// read as one.
std::optional<std::size_t> inflatedSizeOf(std::span<const unsigned char> header) {
  if (header.size() != 13) return std::nullopt;
  const std::uint64_t width = bigEndian32(&header[0]), height = bigEndian32(&header[4]);
  const unsigned depth = header[8], color = header[9], interlace = header[12];
  const int channels = color == 0 ? 1 : color == 2 ? 3 : color == 3 ? 1 : color == 4 ? 2 : color == 6 ? 4 : 0;
  const bool knownDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  if (channels == 0 || !knownDepth || interlace > 1 || !acceptedSize(width, height)) return std::nullopt;
  const auto rowsOf = [&](std::uint64_t columns, std::uint64_t rows) {
    return columns == 0 || rows == 0 ? 0 : ((columns * channels * depth + 7) / 8 + 1) * rows;
  };
  if (interlace == 0) return rowsOf(width, height);
  static constexpr std::uint64_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr std::uint64_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass)
    total += rowsOf((width - x0[pass] + dx[pass] - 1) / dx[pass], (height - y0[pass] + dy[pass] - 1) / dy[pass]);
  return total;
}

// A compressed stream that inflates past what the header's dimensions need is a bomb: a 2 MB file
// grows a thousandfold. The stream is inflated first into a buffer of exactly the needed size,
// which stops the moment it would overflow, before the decoder (whose buffer grows without bound)
// sees it. Only a stream that fills the buffer exactly goes on.
bool inflatesWithinItsDimensions(std::span<const unsigned char> bytes) {
  // Calls visit(type, data) for each chunk before the end chunk; soundPngChunks has checked every
  // length.
  const auto eachChunk = [&](const auto& visit) {
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
      const std::uint32_t length = bigEndian32(&bytes[at]);
      const std::span<const unsigned char> type = bytes.subspan(at + 4, 4), data = bytes.subspan(at + 8, length);
      if (std::equal(type.begin(), type.end(), "IEND")) return;
      visit(type, data);
      at += 12 + static_cast<std::size_t>(length);
    }
  };
  const auto is = [](std::span<const unsigned char> type, const char* name) {
    return std::equal(type.begin(), type.end(), name);
  };
  std::optional<std::size_t> needed;
  std::size_t total = 0;
  bool apple = false;
  eachChunk([&](std::span<const unsigned char> type, std::span<const unsigned char> data) {
    if (is(type, "IHDR")) needed = inflatedSizeOf(data);
    if (is(type, "IDAT")) total += data.size();
    apple |= is(type, "CgBI");  // Apple's variant: a raw stream the decoder inflates by other rules
  });
  if (apple || !needed || *needed == 0 || *needed > static_cast<std::size_t>(INT32_MAX) ||
      total > static_cast<std::size_t>(INT32_MAX))
    return false;
  std::string compressed;
  compressed.reserve(total);
  eachChunk([&](std::span<const unsigned char> type, std::span<const unsigned char> data) {
    if (is(type, "IDAT")) compressed.append(data.begin(), data.end());
  });
  picture_memory::hold(compressed.capacity());
  bool fits = false;
  try {
    const std::unique_ptr<char[]> inflated(new char[*needed]);
    picture_memory::hold(*needed);
    fits = stbi_zlib_decode_buffer(inflated.get(), static_cast<int>(*needed), compressed.data(),
                                   static_cast<int>(compressed.size())) == static_cast<int>(*needed);
    picture_memory::drop(*needed);
  } catch (const std::bad_alloc&) {
  }
  picture_memory::drop(compressed.capacity());
  return fits;
}

std::optional<DecodedPicture> decodePng(std::span<const unsigned char> bytes) {
  if (!soundPngChunks(bytes) || !inflatesWithinItsDimensions(bytes)) return std::nullopt;
  const auto* data = bytes.data();
  const auto size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels) || !acceptedSize(width, height)) {
    return std::nullopt;
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data, size, &width, &height, &channels, 4), stbi_image_free);
  if (!pixels || !acceptedSize(width, height)) return std::nullopt;
  DecodedPicture picture{width, height, {}};
  const std::size_t pixelBytes = static_cast<std::size_t>(width) * height * 4;
  picture_memory::hold(pixelBytes);
  picture.rgba.assign(pixels.get(), pixels.get() + pixelBytes);
  picture_memory::drop(pixelBytes);  // the caller's from here on
  return picture;
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// decodeJpeg, whose frame holds nothing to destroy but the decompressor itself.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void ignoreMessage(j_common_ptr) {}

// A progressive file can hold thousands of tiny scans that each cost a pass over the whole picture.
constexpr int maximumScans = 500;
void limitScans(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maximumScans) jumpBack(info);
}

bool decodeJpegInto(std::span<const unsigned char> bytes, DecodedPicture& picture) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpBack;
  errors.manager.output_message = ignoreMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  progress.progress_monitor = limitScans;
  info.progress = &progress;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !acceptedSize(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  picture.width = static_cast<std::int32_t>(info.output_width);
  picture.height = static_cast<std::int32_t>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
  try {
    picture.rgba.resize(stride * picture.height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgba.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  picture.complete = errors.manager.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return true;
}

bool isJpeg(std::span<const unsigned char> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool isPng(std::span<const unsigned char> bytes) {
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

std::optional<PictureSize> jpegSize(std::span<const unsigned char> bytes) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpBack;
  errors.manager.output_message = ignoreMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  std::optional<PictureSize> size;
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.image_width <= INT32_MAX &&
      info.image_height <= INT32_MAX)
    size = PictureSize{static_cast<std::int32_t>(info.image_width), static_cast<std::int32_t>(info.image_height)};
  jpeg_destroy_decompress(&info);
  return size;
}

}  // namespace

std::optional<PictureSize> pictureSize(std::span<const unsigned char> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  if (isJpeg(bytes)) return jpegSize(bytes);
  if (!isPng(bytes)) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
    return std::nullopt;
  return PictureSize{width, height};
}

std::optional<DecodedPicture> decodePicture(std::span<const unsigned char> bytes) {
  picture_memory::startPeak();
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  if (isJpeg(bytes)) {
    DecodedPicture picture;
    if (!decodeJpegInto(bytes, picture)) return std::nullopt;
    return picture;
  }
  return decodePng(bytes);
}

}  // namespace oravel
