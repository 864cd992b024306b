#include "launcher/ui/picture_decoder.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "launcher/ui/picture_memory.h"
#include "launcher/ui/test_pictures.h"

namespace oravel {
namespace {

using Bytes = std::vector<unsigned char>;

void append(void* context, void* data, int size) {
  auto* bytes = static_cast<Bytes*>(context);
  bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// A picture of the given size, every pixel the same grey, encoded as PNG or JPEG.
Bytes encoded(const std::string& format, int width, int height) {
  const Bytes pixels(static_cast<std::size_t>(width) * height * 3, 200);
  Bytes bytes;
  if (format == "png") stbi_write_png_to_func(append, &bytes, width, height, 3, pixels.data(), width * 3);
  else stbi_write_jpg_to_func(append, &bytes, width, height, 3, pixels.data(), 90);
  return bytes;
}

TEST(PictureDecoder, DecodesPngAndJpegToRgba) {
  for (const std::string format : {"png", "jpg"}) {
    const std::optional<DecodedPicture> picture = decodePicture(encoded(format, 5, 3));
    ASSERT_TRUE(picture) << format;
    EXPECT_EQ(picture->width, 5) << format;
    EXPECT_EQ(picture->height, 3) << format;
    ASSERT_EQ(picture->rgba.size(), 5u * 3 * 4) << format;
    EXPECT_NEAR(picture->rgba[0], 200, 3) << format;  // JPEG is lossy
    EXPECT_EQ(picture->rgba[3], 255) << format;        // opaque
  }
}

TEST(PictureDecoder, RefusesWhatItCannotOrMustNotDecode) {
  Bytes bmp = {'B', 'M'};
  bmp.resize(64);
  Bytes truncatedPng = encoded("png", 4, 4);
  truncatedPng.resize(truncatedPng.size() / 2);
  // A well-formed picture with an empty data chunk put before its first one (stb_image copied
  // through a null buffer on such a file).
  Bytes emptyDataChunk = encoded("png", 4, 4);
  const unsigned char emptyIdat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  emptyDataChunk.insert(emptyDataChunk.begin() + 8 + 25, std::begin(emptyIdat), std::end(emptyIdat));
  // A data chunk that says it holds 1 GiB: stb grew its buffer to that before reading.
  Bytes hugeDataChunk = encoded("png", 4, 4);
  const Bytes::iterator firstData = hugeDataChunk.begin() + 8 + 25;
  ASSERT_TRUE(std::equal(firstData + 4, firstData + 8, "IDAT"));
  std::fill_n(firstData, 1, 0x40);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}},
      {"shorter than a signature", {'n', 'o'}},
      {"bmp, a format the launcher does not read", bmp},
      {"truncated png", truncatedPng},
      {"png with an empty data chunk", emptyDataChunk},
      {"png whose data chunk declares more than the file holds", hugeDataChunk},
      {"png wider than the limit", encoded("png", maximumPictureSide + 1, 1)},
      {"jpeg taller than the limit", encoded("jpg", 1, maximumPictureSide + 1)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodePicture(c.bytes)) << c.name;
}

// A Huffman table that declares more than the 256 codes a table can hold; stb_image 2.27 wrote
// past its table on such a file.
TEST(PictureDecoder, RefusesJpegWithOverfullHuffmanTable) {
  Bytes jpeg = encoded("jpg", 8, 8);
  const unsigned char marker[] = {0xFF, 0xC4};
  const auto table = std::search(jpeg.begin(), jpeg.end(), std::begin(marker), std::end(marker));
  ASSERT_NE(table, jpeg.end());
  std::fill_n(table + 5, 16, 0x20);  // after the marker, the length and the class byte: 16 counts of 32
  EXPECT_FALSE(decodePicture(jpeg));
}

// Pictures whose compressed data inflates past their dimensions are refused as soon as it does: the
// memory a decoding holds stays under three times the decoded size of the largest picture a chat
// may receive (1600 × 1600), bombs or not.
TEST(PictureDecoder, PictureBombsAreRefusedWithinTheMemoryOfTheLargestPicture) {
  constexpr std::uint32_t side = 1600;
  constexpr std::size_t largestDecoded = std::size_t{side} * side * 4;
  constexpr std::size_t largestInflated = std::size_t{side} * (1 + side * 4);
  std::string rows;
  rows.reserve(largestInflated);
  for (std::uint32_t y = 0; y < side; ++y) {
    rows.push_back('\0');  // no filter
    for (std::uint32_t x = 0; x < side * 4; ++x) rows.push_back(static_cast<char>((x * 7 + y * 13) & 0xFF));
  }
  const std::string endless = testing::zeroStream(std::uint64_t{1} << 28, false);  // 256 MiB, never ended
  struct Case {
    const char* name;
    testing::PngBytes bytes;
    bool decodes;
    std::size_t inflatedLimit;  // what the header's dimensions need
  };
  const Case cases[] = {
      {"the largest picture, stored uncompressed", testing::rgbaPng(side, side, testing::storedStream(rows)), true,
       largestInflated},
      {"inflating to twice its dimensions", testing::rgbaPng(side, side, testing::zeroStream(2 * largestInflated, true)),
       false, largestInflated},
      {"inflating a thousandfold", testing::rgbaPng(64, 64, testing::zeroStream(1000 * 64 * 257, true)), false,
       64 * 257},
      {"a valid header over an endless stream", testing::rgbaPng(64, 64, endless), false, 64 * 257},
      {"one byte too many", testing::rgbaPng(4, 4, testing::storedStream(std::string(4 * 17 + 1, '\0'))), false,
       4 * 17},
      // Seven passes of 1×1, 1×1, 2×1, 2×2, 4×2, 4×4 and 8×4 pixels, each row with its filter byte.
      {"interlaced, exactly its passes", testing::rgbaPng(8, 8, testing::storedStream(std::string(271, '\0')), true),
       true, 271},
      {"interlaced, one byte more", testing::rgbaPng(8, 8, testing::storedStream(std::string(272, '\0')), true), false,
       271},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DecodedPicture> picture = decodePicture(c.bytes);
    const std::size_t peak = picture_memory::peak();
    EXPECT_EQ(picture.has_value(), c.decodes);
    EXPECT_LT(peak, 3 * largestDecoded);
    if (!c.decodes) {
      // Stopped at the limit: the compressed data and the buffer the dimensions need, no more.
      EXPECT_LE(peak, c.bytes.size() + c.inflatedLimit);
    } else if (picture->width == static_cast<std::int32_t>(side)) {
      ASSERT_EQ(picture->rgba.size(), largestDecoded);
      EXPECT_EQ(picture->rgba[4 * (side + 1) + 1], static_cast<unsigned char>((5 * 7 + 13) & 0xFF));
    }
  }
}

}  // namespace
}  // namespace oravel
