// Downloaded images are checked before any pixel is decoded: a table of malformed and hostile
// answers, each refused with its reason and without a crash, beside the pictures that are shown.
#include "launcher/social/received_picture.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/online/base64.h"

namespace qrn::social {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Write callback for stb_image_write: each chunk the encoder emits is appended, in order, to the
// Bytes vector passed as context.
void append(void* context, void* data, int size) {
  auto* bytes = static_cast<Bytes*>(context);
  bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// A noisy picture: its pixel data outweighs its headers, so a truncated copy keeps its header.
Bytes encoded(const std::string& format, int width, int height) {
  // Three bytes per pixel for RGB; the product is taken in size_t.
  Bytes pixels(static_cast<std::size_t>(width) * height * 3);
  // Each byte is derived from its own index, so neighbouring bytes differ and the encoders cannot
  // shrink the pixels much; that keeps the pixel data far larger than the header.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  Bytes bytes;
  // Any format other than "png" is written as JPEG at quality 80.
  if (format == "png")
    stbi_write_png_to_func(append, &bytes, width, height, 3, pixels.data(), width * 3);
  else
    stbi_write_jpg_to_func(append, &bytes, width, height, 3, pixels.data(), 80);
  return bytes;
}

// The PNG's header rewritten to declare another size; the pixel data stays that of the original.
Bytes withDeclaredSize(Bytes png, std::uint32_t width, std::uint32_t height) {
  // The PNG signature takes 8 bytes and the first chunk's length and type 8 more, so the declared
  // width starts at byte 16 and the height at byte 20, each big-endian. Width 100000 (0x000186A0)
  // is written as 00 01 86 A0.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return png;
}

Bytes truncated(Bytes bytes) {
  // Keeps the first three quarters: a 1000-byte file becomes 750 bytes, cut inside the pixel data
  // because the header is small.
  bytes.resize(bytes.size() * 3 / 4);
  return bytes;
}

json answerOf(const Bytes& bytes) { return {{"image", online::encode64(bytes, false)}}; }

// The message the answer is refused with, or "" when it is decoded.
std::string refusal(const json& answer) {
  try {
    // Only std::runtime_error is turned into its message; any other exception leaves the call and
    // fails the test.
    decodeReceivedPicture(answer);
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(ReceivedPicture, MalformedAndHostileImagesAreRefusedWithTheirReason) {
  const Bytes webp = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                      13, 0, 0, 0, 0x2f, 0, 0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xfe, 0x07, 0};
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  Bytes pngSignatureOnly = encoded("png", 4, 4);
  // Cutting at 8 bytes leaves the PNG signature alone, with no header to read a size from.
  pngSignatureOnly.resize(8);
  // Sizes above the limit, or a zero side, are refused as invalid before decoding. A header within
  // the limit over too few pixels, or a cut file, passes that check and then fails as unreadable.
  // The Base64 case expects a third message, distinct from the two picture reasons.
  const struct {
    const char* name;
    json answer;
    const char* reason;
  } cases[] = {
      {"truncated PNG", answerOf(truncated(encoded("png", 40, 30))), "Image reçue illisible."},
      {"truncated JPEG", answerOf(truncated(encoded("jpg", 40, 30))), "Image reçue illisible."},
      {"PNG signature and nothing else", answerOf(pngSignatureOnly), "Image reçue invalide."},
      {"GIF, a wrong signature", answerOf(gif), "Image reçue invalide."},
      {"text", answerOf(Bytes{'h', 'e', 'l', 'l', 'o'}), "Image reçue invalide."},
      {"WebP, which this launcher does not decode", answerOf(webp), "Image reçue invalide."},
      {"header declaring 100000 × 100000", answerOf(withDeclaredSize(encoded("png", 4, 4), 100000, 100000)),
       "Image reçue invalide."},
      {"header declaring 2^31 - 1 wide", answerOf(withDeclaredSize(encoded("png", 4, 4), 0x7fffffff, 1)),
       "Image reçue invalide."},
      {"header larger than its pixels", answerOf(withDeclaredSize(encoded("png", 4, 4), 64, 64)),
       "Image reçue illisible."},
      {"PNG 1601 × 10", answerOf(encoded("png", 1601, 10)), "Image reçue invalide."},
      {"JPEG 10 × 1601", answerOf(encoded("jpg", 10, 1601)), "Image reçue invalide."},
      {"header declaring 0 × 0", answerOf(withDeclaredSize(encoded("png", 4, 4), 0, 0)), "Image reçue invalide."},
      {"empty image", answerOf(Bytes{}), "Image reçue invalide."},
      {"not Base64", {{"image", "a$b%c^"}}, "Image ou identité encodée invalide."},
      {"missing key", json::object(), "Image reçue invalide."},
      {"image of the wrong type", {{"image", 42}}, "Image reçue invalide."},
      {"answer that is not an object", json::array({"image"}), "Image reçue invalide."},
  };
  // Each row is checked in turn, and its name is printed beside a failing comparison.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.answer), c.reason) << c.name;
}

// 1 and 1600 are the edges of the accepted range. RGBA output takes four bytes per pixel, so 7×3
// decodes to 84 bytes.
TEST(ReceivedPicture, PngAndJpegUpTo1600PixelsAreDecodedAtTheirSize) {
  const struct {
    const char* format;
    int width;
    int height;
  } cases[] = {{"png", 1, 1}, {"jpg", 7, 3}, {"png", 1600, 1600}, {"jpg", 1600, 20}};
  for (const auto& c : cases) {
    const oravel::DecodedPicture picture = decodeReceivedPicture(answerOf(encoded(c.format, c.width, c.height)));
    EXPECT_EQ(picture.width, c.width) << c.format;
    EXPECT_EQ(picture.height, c.height) << c.format;
    EXPECT_EQ(picture.rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4) << c.format;
  }
}

// The same 2000-pixel PNG passes a 4096 limit and fails the 1600 one, and 4097 is one past 4096.
// The limit is therefore the caller's argument, and a side equal to it is accepted.
TEST(ReceivedPicture, ArtworkHasItsOwnSideLimit) {
  const Bytes wide = encoded("png", 2000, 2);
  EXPECT_EQ(decodeCheckedPicture(wide, 4096).width, 2000);
  EXPECT_THROW(decodeCheckedPicture(wide, receivedSideLimit), std::runtime_error);
  EXPECT_THROW(decodeCheckedPicture(encoded("png", 4097, 1), 4096), std::runtime_error);
}

}  // namespace
}  // namespace qrn::social
