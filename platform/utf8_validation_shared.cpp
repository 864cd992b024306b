/*
 * Checks that a byte string is well-formed UTF-8. It walks lead bytes and picks each sequence's
 * length and the allowed range of its second byte. Overlong forms, surrogates and code points past
 * U+10FFFF are refused, as are bad lead bytes.
 */
#include "platform/utf8_path.h"

#include <cstdint>

namespace oravel {

bool validUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Tightened below for E0, ED, F0 and F4; for example "\xED\xA0\x80" fails because A0 is above
    // 9F.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // This catches continuation bytes 80–BF used as a lead, C0, C1 and F5–FF.
      return false;
    }
    // The sequence must fit before any trailing byte is read.
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace oravel
