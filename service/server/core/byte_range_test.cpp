/*
 * Checks parseByteRange against a table of headers, expecting a range only for the two accepted
 * forms.
 */
#include "service/server/core/byte_range.h"

#include <gtest/gtest.h>

namespace oravel::service {
namespace {

TEST(ParseByteRange, TakesOneRangeFromAStartAndOtherwiseNothing) {
  struct Case {
    const char* header;
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
  };
  // A case with no first expects no range at all. The 64-bit maximum parses, while one past it
  // overflows and is refused.
  const Case cases[] = {
      {"bytes=0-", 0, std::nullopt},
      {"bytes=1048576-", 1048576, std::nullopt},
      {"bytes=18446744073709551615-", 18446744073709551615ull, std::nullopt},
      {"bytes=5-9", 5, 9},
      {"bytes=5-5", 5, 5},
      // Forms the service does not take: the whole body is served.
      {"", std::nullopt, std::nullopt},
      {"bytes=", std::nullopt, std::nullopt},
      {"bytes=-5", std::nullopt, std::nullopt},
      {"bytes=9-5", std::nullopt, std::nullopt},
      {"bytes=0-1,4-5", std::nullopt, std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt, std::nullopt},
      {"bytes= 5-", std::nullopt, std::nullopt},
      {"items=5-", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto range = parseByteRange(c.header);
    // ASSERT ends the test on a presence mismatch, so *c.first below is only read when the case
    // has one.
    ASSERT_EQ(range.has_value(), c.first.has_value()) << c.header;
    if (!range) continue;
    EXPECT_EQ(range->first, *c.first) << c.header;
    EXPECT_EQ(range->last, c.last) << c.header;
  }
}

}  // namespace
}  // namespace oravel::service
