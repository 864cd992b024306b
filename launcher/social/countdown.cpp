#include "launcher/social/countdown.h"

#include <algorithm>

namespace qrn::social {

long long secondsLeft(CountdownClock::time_point deadline, CountdownClock::time_point now) {
  return std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count());
}

CountdownClock::time_point nextCountdownChange(CountdownClock::time_point deadline, CountdownClock::time_point now) {
  const long long left = secondsLeft(deadline, now);
  if (left == 0) return CountdownClock::time_point::max();
  // `left` is shown until fewer than `left` whole seconds remain: one tick after deadline - left.
  return deadline - std::chrono::seconds(left) + CountdownClock::duration(1);
}

}  // namespace qrn::social
