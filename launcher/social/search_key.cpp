#include "launcher/social/search_key.h"

namespace qrn::social {

namespace {

bool continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

void appendUtf8(std::string& key, unsigned code) {
  key += static_cast<char>(0xC0 | (code >> 6));
  key += static_cast<char>(0x80 | (code & 0x3F));
}

// One code point below U+0800: ASCII, Latin-1 or a two-byte character with no folding of its own.
void appendLatin1(std::string& key, unsigned c) {
  if (c >= 'A' && c <= 'Z') c += 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 32;
  if (c < 0x80) {
    key += static_cast<char>(c);
  } else if (c >= 0xE0 && c <= 0xE5) {
    key += 'a';
  } else if (c == 0xE7) {
    key += 'c';
  } else if (c >= 0xE8 && c <= 0xEB) {
    key += 'e';
  } else if (c >= 0xEC && c <= 0xEF) {
    key += 'i';
  } else if (c == 0xF1) {
    key += 'n';
  } else if (c >= 0xF2 && c <= 0xF6) {
    key += 'o';
  } else if (c >= 0xF9 && c <= 0xFC) {
    key += 'u';
  } else if (c == 0xFD || c == 0xFF) {
    key += 'y';
  } else {
    appendUtf8(key, c);
  }
}

}  // namespace

std::string searchKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0xE0) {
      // Three- and four-byte characters are kept whole.
      key += text[i++];
      while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) key += text[i++];
      continue;
    }
    // A two-byte lead only pairs with a continuation byte: a malformed sequence keeps the next
    // character instead of swallowing it.
    if (byte >= 0xC0 && i + 1 < text.size() && continuation(static_cast<unsigned char>(text[i + 1]))) {
      const unsigned code = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      i += 2;
      if (code >= 0x300 && code <= 0x36F) continue;  // combining accents
      if (code == 0x152 || code == 0x153) {
        key += "oe";
      } else if (code == 0x178) {
        key += 'y';
      } else {
        appendLatin1(key, code);
      }
      continue;
    }
    appendLatin1(key, byte);
    ++i;
  }
  return key;
}

}  // namespace qrn::social
