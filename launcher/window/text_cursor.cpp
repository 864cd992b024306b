/*
 * Turns the toolkit's blink timer into the wait until the cursor next appears or disappears.
 */
#include "launcher/window/text_cursor.h"

#include <cmath>

namespace oravel {

std::chrono::microseconds untilCursorBlink(float timer) {
  // Single precision, as the toolkit compares.
  constexpr float period = 1.2f, shown = 0.8f;
  constexpr std::chrono::microseconds pastTheChange{1000};
  const float phase = timer < 0 ? timer : std::fmod(timer, period);
  // Timer 0.9: phase 0.9 is past 0.8, so 1.2 − 0.9 = 0.3 s, plus 1 ms gives 301 000 µs; a negative
  // timer such as −0.3 gives 1.1 s.
  const float seconds = phase <= shown ? shown - phase : period - phase;
  return std::chrono::microseconds(std::lround(static_cast<double>(seconds) * 1e6)) + pastTheChange;
}

}  // namespace oravel
