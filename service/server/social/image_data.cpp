/*
 * Converts images between bytes and base64 using OpenSSL's block codec, and names a picture's
 * format from its leading bytes. Decoding checks the input strictly and returns nullopt rather
 * than throwing. Encoding throws only when the size cannot fit the codec's int length.
 */
#include "service/server/social/image_data.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace oravel::service {

std::optional<std::string> decodeBase64(std::string_view text) {
  // EVP_DecodeBlock takes an int length and whole 4-character groups, so empty, ragged or
  // oversized text is refused first.
  if (text.empty() || text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // Only the characters before the padding are checked. A '=' anywhere else therefore fails here.
  const bool alphabet = std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
  if (!alphabet) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Each 4 characters should give 3 bytes, so any other count is treated as a failure. For
  // example, "TWE=" decodes to 3 bytes and keeps 2 after the resize.
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
  bytes.resize(bytes.size() - padding);  // the block decoder counts padding as zero bytes
  return bytes;
}

std::string encodeBase64(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) / 4 * 3) throw std::length_error("image trop grande");
  // The buffer holds 4 characters per 3 bytes, rounded up, plus one for the terminating NUL that
  // EVP writes. For 5 bytes that is 9, then written is 8, so the resize drops the NUL.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<std::string> imageKind(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpeg";
  // A WebP file needs at least 12 bytes. It starts with "RIFF", has 4 size bytes, then "WEBP" at
  // offset 8.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

}  // namespace oravel::service
