#include "launcher/social/search_key.h"

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

TEST(SearchKey, FoldsCaseAndLatinAccents) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"Élodie", "elodie"},
      {"ELODIE", "elodie"},
      {"CŒUR", "coeur"},
      {"cœur", "coeur"},
      {"Zoë", "zoe"},
      {"e\u0301", "e"},          // combining acute accent
      {"Ÿves", "yves"},
      {"ÀÁÂÃÄÅàáâãäå", "aaaaaaaaaaaa"},
      {"Çç Ññ ÝýÿÌÏ", "cc nn yyyii"},
      {"ÙÛü ÒÖõ ÈË", "uuu ooo ee"},
      {"Æ Ø ß × ð þ", "æ ø ß × ð þ"},  // kept: no plain letter stands for them
      {"Łukasz", "Łukasz"},            // U+0141 has no folding here
      {"日本", "日本"},                   // three-byte characters are copied
      {"🎮Joe", "🎮joe"},                // four-byte characters are copied
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(searchKey(text), key) << text;
}

TEST(SearchKey, MalformedBytesNeverSwallowTheNextCharacter) {
  const struct {
    std::string text;
    std::string key;
  } cases[] = {
      {"\xC3" "A", "aa"},   // lone lead byte: read as the Latin-1 "Ã", the "A" stays
      {"x\xC3", "xa"},      // lead byte at the end
      {"\xA9z", "\xC2\xA9z"},  // stray continuation byte: its Latin-1 character
      {"\xE6\x97" "B", "\xE6\x97" "b"},  // a cut three-byte sequence keeps what follows
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(searchKey(text), key) << text;
}

}  // namespace
}  // namespace qrn::social
