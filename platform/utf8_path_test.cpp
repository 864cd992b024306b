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
#ifdef _WIN32
      // Paths are UTF-16 here: the same characters, and the same bytes back.
      const std::u8string characters(c.bytes.begin(), c.bytes.end());
      EXPECT_EQ(fromUtf8(c.bytes).native(), std::filesystem::path(characters).native());
      EXPECT_EQ(utf8(fromUtf8(c.bytes)), c.bytes);
#else
      EXPECT_EQ(fromUtf8(c.bytes).native(), c.bytes);
      EXPECT_EQ(utf8(std::filesystem::path(c.bytes)), c.bytes);
#endif
    } else {
      EXPECT_THROW(fromUtf8(c.bytes), std::runtime_error) << c.bytes;
#ifndef _WIN32
      EXPECT_THROW(utf8(std::filesystem::path(c.bytes)), std::runtime_error) << c.bytes;
#endif
    }
  }
}

#ifdef _WIN32
// A file name may hold a lone surrogate; it has no UTF-8 form and is refused, never replaced.
TEST(Utf8Path, RefusesALoneSurrogateInAWidePath) {
  for (const std::wstring& name : {std::wstring(L"a\xD800z"), std::wstring(L"\xDC00"), std::wstring(L"x\xDBFF")}) {
    EXPECT_THROW(utf8(std::filesystem::path(name)), std::runtime_error);
  }
  EXPECT_EQ(utf8(std::filesystem::path(L"\xD83C\xDFAE")), "\xF0\x9F\x8E\xAE");  // a valid pair: U+1F3AE
}
#endif

}  // namespace
}  // namespace oravel
