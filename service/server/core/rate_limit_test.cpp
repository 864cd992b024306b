/*
 * Drives RateLimit with explicit steady-clock times, so the window's edges and the eviction order
 * are checked without waiting: one sequence of blocking and forgetting, and one small table
 * filling up.
 */
#include "service/server/core/rate_limit.h"

#include <gtest/gtest.h>

namespace {

using oravel::service::RateLimit;
using namespace std::chrono_literals;

TEST(RateLimit, RefusesAKeyPastItsFailuresUntilTheyLeaveTheWindow) {
  RateLimit limit(3, 60s);
  const auto start = RateLimit::Clock::time_point{} + 1000s;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(limit.blocked("a", start + std::chrono::seconds(i)));
    limit.fail("a", start + std::chrono::seconds(i));
  }
  EXPECT_TRUE(limit.blocked("a", start + 3s));
  EXPECT_FALSE(limit.blocked("b", start + 3s)) << "keys are counted apart";
  EXPECT_TRUE(limit.blocked("a", start + 59s));
  // The failure at start reaches its end at start + 60 s, which leaves two failures, one short of
  // the limit.
  EXPECT_FALSE(limit.blocked("a", start + 60s)) << "the first failure left the window";
  limit.fail("a", start + 60s);  // with the two still in the window: three again
  EXPECT_TRUE(limit.blocked("a", start + 60s));
  limit.clear("a");
  EXPECT_FALSE(limit.blocked("a", start + 60s)) << "a success forgets the failures";
}

TEST(RateLimit, KeepsAtMostItsKeysForgettingTheQuietOnesFirst) {
  RateLimit limit(1, 60s, 2);
  const auto start = RateLimit::Clock::time_point{} + 1000s;
  limit.fail("old", start);
  limit.fail("busy", start + 50s);
  limit.fail("new", start + 70s);  // "old" has left the window: it goes
  EXPECT_TRUE(limit.blocked("busy", start + 70s));
  EXPECT_TRUE(limit.blocked("new", start + 70s));
  // busy's newest failure, at start + 50 s, is older than new's, at start + 70 s, so busy is the
  // one removed.
  limit.fail("newer", start + 71s);  // none is quiet: the oldest goes
  EXPECT_FALSE(limit.blocked("busy", start + 71s));
  EXPECT_TRUE(limit.blocked("new", start + 71s));
  EXPECT_TRUE(limit.blocked("newer", start + 71s));
}

}  // namespace
