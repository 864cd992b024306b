/*
 * Checks the Base64 encoder and decoder against fixed vectors in both alphabets and with round
 * trips over many lengths and byte values. It also checks where decoding stops and which
 * characters it refuses. Finally, it checks that random identifiers have the right shape and do
 * not repeat.
 */
#include "launcher/online/base64.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/failure.h"

namespace qrn::online {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesTheRfcVectorsInBothAlphabets) {
  struct Case {
    std::string_view plain, standard, urlSafe;
  };
  // Each row gives the standard form, padded with "=", and the URL-safe form, which has no
  // padding. The last row's three bytes encode to the two alphabet positions where the alphabets
  // differ: "+/" against "-_".
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode64(bytesOf(c.plain), false), c.standard) << c.plain;
    EXPECT_EQ(encode64(bytesOf(c.plain), true), c.urlSafe) << c.plain;
    EXPECT_EQ(decode64(c.standard, false), bytesOf(c.plain)) << c.standard;
    EXPECT_EQ(decode64(c.urlSafe, true), bytesOf(c.plain)) << c.urlSafe;
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::vector<std::uint8_t> bytes;
  // The vector grows by one byte per pass, so lengths 0 to 299 are covered and every remainder
  // modulo 3 appears. Bytes are length * 37 + 11 truncated to 8 bits; since 37 is odd, the first
  // 256 lengths step through all 256 values.
  for (int length = 0; length < 300; ++length) {
    for (const bool urlSafe : {false, true}) {
      EXPECT_EQ(decode64(encode64(bytes, urlSafe), urlSafe), bytes) << length;
    }
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
  }
}

TEST(Base64, DecodingStopsAtPaddingDropsLooseBitsAndRefusesForeignCharacters) {
  EXPECT_EQ(decode64("Zm9v=Zm9v", false), bytesOf("foo"));
  EXPECT_EQ(decode64("Zm9vY", true), bytesOf("foo"));  // 6 bits fill no byte
  const std::string invalid = "Image ou identité encodée invalide.";
  EXPECT_EQ(oravel::testing::failureOf([] { decode64("ab+c", true); }), invalid);
  EXPECT_EQ(oravel::testing::failureOf([] { decode64("ab-c", false); }), invalid);
  EXPECT_EQ(oravel::testing::failureOf([] { decode64("ab c", false); }), invalid);
  // A newline is outside the alphabet too, so line-wrapped input is refused rather than skipped.
  EXPECT_EQ(oravel::testing::failureOf([] { decode64("Zm9v\n", false); }), invalid);
}

TEST(RandomId, IsThirtyTwoUrlSafeCharactersAndNeverRepeats) {
  const std::regex shape("[A-Za-z0-9_-]{32}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = randomId();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // The set keeps only distinct identifiers, so a size of 1000 means no two matched.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace qrn::online
