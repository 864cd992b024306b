#pragma once
// PNG files built chunk by chunk for tests, down to their compressed stream: pictures whose data
// inflates past what their header's dimensions need, or never ends.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oravel::testing {

using PngBytes = std::vector<unsigned char>;

inline std::uint32_t crc32Of(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> values{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      values[n] = c;
    }
    return values;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32Of(type + data));
}

// A PNG of 8-bit RGBA pixels declaring width × height, whose data chunks (at most 64 KiB each, as
// encoders write them) hold `stream`, a zlib stream.
inline PngBytes rgbaPng(std::uint32_t width, std::uint32_t height, const std::string& stream, bool interlaced = false) {
  std::string file = "\x89PNG\r\n\x1a\n";
  file += pngChunk("IHDR", bigEndian(width) + bigEndian(height) + std::string{8, 6, 0, 0, interlaced ? '\1' : '\0'});
  for (std::size_t at = 0; at < stream.size(); at += 65536) file += pngChunk("IDAT", stream.substr(at, 65536));
  file += pngChunk("IEND", "");
  return PngBytes(file.begin(), file.end());
}

// Bits of a deflate stream, first bit in the lowest place of each byte.
class DeflateBits {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  // A Huffman code, written from its highest bit.
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  std::string take() { return std::move(bytes_); }

 private:
  void bit(std::uint32_t value) {
    if (used_ == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(bytes_.back() | (value << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  int used_ = 0;
};

// A zlib stream of zero bytes in one block of fixed codes: a zero, then runs of 258 copies of the
// byte before (13 bits each). With `end`, `count` zeros (rounded up to whole runs) and the stream's
// end; without, a block that never ends, `count` zeros long as far as it goes.
inline std::string zeroStream(std::uint64_t count, bool end) {
  DeflateBits out;
  out.bits(0x78, 8);
  out.bits(0x01, 8);
  out.bits(end ? 1 : 0, 1);  // last block
  out.bits(1, 2);            // fixed codes
  out.code(0x30, 8);         // the literal 0
  std::uint64_t written = 1;
  for (; written < count; written += 258) {
    out.code(0xC5, 8);  // length 258
    out.code(0, 5);     // distance 1
  }
  if (!end) return out.take();
  out.code(0, 7);  // end of block
  std::string stream = out.take();
  const std::uint32_t adler = static_cast<std::uint32_t>(written % 65521) << 16 | 1;
  return stream + bigEndian(adler);
}

// A zlib stream that stores `raw` as it is, in blocks of 65535 bytes: the largest a picture's data
// gets.
inline std::string storedStream(const std::string& raw) {
  std::string stream = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (const char byte : raw) {
    a = (a + static_cast<unsigned char>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    stream.push_back(at + length >= raw.size() ? 1 : 0);
    const std::uint16_t size = static_cast<std::uint16_t>(length), complement = static_cast<std::uint16_t>(~size);
    stream += {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8), static_cast<char>(complement & 0xFF),
               static_cast<char>(complement >> 8)};
    stream += raw.substr(at, length);
    if (raw.empty()) break;
  }
  return stream + bigEndian(b << 16 | a);
}

}  // namespace oravel::testing
