/*
 * Checks secondsLeft and nextCountdownChange together at several distances from one fixed
 * deadline: the whole seconds shown, and that the next change time is the first tick at which the
 * shown number drops by one.
 */
#include "launcher/social/countdown.h"

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

using namespace std::chrono_literals;

TEST(Countdown, TheNumberShownChangesExactlyWhenTheNextChangeIsDue) {
  const CountdownClock::time_point deadline = CountdownClock::time_point{} + 1h;
  const struct {
    CountdownClock::duration before;  // how long before the deadline "now" is
    long long shown;
  } cases[] = {{300s, 300}, {299'999ms, 299}, {4'300ms, 4}, {4s, 4}, {1ms, 0}, {0s, 0}, {-5s, 0}};
  for (const auto& c : cases) {
    const CountdownClock::time_point now = deadline - c.before;
    EXPECT_EQ(secondsLeft(deadline, now), c.shown) << c.before.count();
    const CountdownClock::time_point next = nextCountdownChange(deadline, now);
    if (c.shown == 0) {
      EXPECT_EQ(next, CountdownClock::time_point::max());
      continue;
    }
    EXPECT_GT(next, now);
    // Example: at 4.3 s before the deadline 4 is shown; next is deadline − 4 s + 1 tick, so one
    // tick earlier still truncates to 4 and next itself truncates to 3.
    EXPECT_EQ(secondsLeft(deadline, next - CountdownClock::duration(1)), c.shown) << "changed too early";
    EXPECT_EQ(secondsLeft(deadline, next), c.shown - 1) << "no change when due";
  }
}

}  // namespace
}  // namespace qrn::social
