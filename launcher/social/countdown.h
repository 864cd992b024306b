#pragma once
// The sign-in code's countdown ("Code valable encore 4:59"): whole seconds left, and when the
// number shown next changes, so that the window draws then and not at every refresh.
#include <chrono>

namespace qrn::social {

using CountdownClock = std::chrono::steady_clock;

// Whole seconds from `now` to `deadline`, 0 once it has passed.
long long secondsLeft(CountdownClock::time_point deadline, CountdownClock::time_point now);
// The moment `secondsLeft` next gives a smaller number; time_point::max() once it shows 0.
CountdownClock::time_point nextCountdownChange(CountdownClock::time_point deadline, CountdownClock::time_point now);

}  // namespace qrn::social
