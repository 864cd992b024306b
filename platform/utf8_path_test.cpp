#include <gtest/gtest.h>

#include "platform/utf8_path.h"

namespace oravel {
namespace {

TEST(Utf8Path, StrictInBothDirections) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"/home/joueur/Jeux", true},
      {"Quarrion · Téléchargé ’…", true},
      {"\xF0\x9F\x8E\xAE", true},          // U+1F3AE
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xFF", false},                     // never a UTF-8 byte
      {"\xC3", false},                     // truncated
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xE0\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"a\x80z", false},                   // lone continuation
      {"\xE2\x80", false},                 // truncated three-byte sequence
  };
  for (const Case& c : cases) {
    if (c.valid) {
      EXPECT_EQ(fromUtf8(c.bytes).native(), c.bytes);
      EXPECT_EQ(utf8(std::filesystem::path(c.bytes)), c.bytes);
    } else {
      EXPECT_THROW(fromUtf8(c.bytes), std::runtime_error) << c.bytes;
      EXPECT_THROW(utf8(std::filesystem::path(c.bytes)), std::runtime_error) << c.bytes;
    }
  }
}

}  // namespace
}  // namespace oravel
