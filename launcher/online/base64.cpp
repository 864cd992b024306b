/*
 * Encodes bytes as base64 in the standard or the URL-safe alphabet, decodes it back, and builds
 * random identifiers from it. Padding is written only in the standard form. Decoding accepts text
 * with or without padding and stops at the first '='. Any other character outside the chosen
 * alphabet fails with invalidEncoding. randomId draws its bytes from the platform source and fails
 * with identityUnavailable when that source gives none.
 */
#include "launcher/online/base64.h"

#include "launcher/online/failure.h"
#include "platform/crypto.h"

namespace qrn::online {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the 6-bit value of one character, or -1 when the character is outside the chosen alphabet.
// This includes the other alphabet's two symbols: '+' read in URL-safe mode is refused, as is '_'
// in standard mode.
int sextet(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (urlSafe ? '-' : '+')) return 62;
  if (c == (urlSafe ? '_' : '/')) return 63;
  return -1;
}

}  // namespace

std::string encode64(const std::vector<std::uint8_t>& bytes, bool urlSafe) {
  const std::string_view alphabet = urlSafe ? urlSafeAlphabet : standardAlphabet;
  std::string text;
  // Each started 3-byte group takes four characters. Four bytes reserve (4+2)/3*4 = 8, the padded
  // size; URL-safe output of the same bytes is only 6 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
    text += alphabet[group & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The 1 or 2 trailing bytes are shifted into the top of a group with zeros below. One byte
    // yields two characters and two bytes yield three.
    const std::uint32_t group = (bytes[i] << 16) | (left == 2 ? bytes[i + 1] << 8 : 0);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    if (left == 2) text += alphabet[(group >> 6) & 63];
    // Standard output pads to a multiple of four with one '=' per missing byte, so one trailing
    // byte adds "==". URL-safe output stays unpadded.
    if (!urlSafe) text.append(3 - left, '=');
  }
  return text;
}

std::vector<std::uint8_t> decode64(std::string_view text, bool urlSafe) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int value = sextet(c, urlSafe);
    if (value < 0) fail(invalidEncoding);
    // Only the low bits of the accumulator matter: bits shifted above 32 are discarded by the
    // unsigned shift, and each output byte is masked to its 8 bits.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    // A byte is emitted as soon as 8 bits are pending. For example, three characters give 18 bits,
    // which produce two bytes, and the 2 bits left over are dropped.
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

std::string randomId() {
  // 24 bytes are a multiple of 3, so the URL-safe text is exactly 32 characters with nothing left
  // to pad.
  std::vector<std::uint8_t> bytes(24);
  if (!oravel::platform::randomBytes(bytes)) fail(identityUnavailable);
  return encode64(bytes, true);
}

}  // namespace qrn::online
