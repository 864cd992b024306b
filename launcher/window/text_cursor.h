#pragma once
// The blink of a focused text field's cursor, so that the window draws a frame when the cursor
// appears or disappears rather than every frame while a field has the focus.
#include <algorithm>
#include <chrono>

namespace oravel {

// How long until the cursor next appears or disappears, given the toolkit's blink timer in seconds
// (negative for a moment after each keystroke, when the cursor stays shown): the toolkit shows it
// for the first 0.8 s of every 1.2 s. The delay ends just past the change, so the frame drawn then
// shows it.
std::chrono::microseconds untilCursorBlink(float timer);

// Whether the cursor blinks: only while the window has the keyboard focus, and for a while after
// the player's last input; then it stays shown, as desktop text fields do, and a window left alone
// with a field focused draws nothing.
class CursorBlink {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds timeout{10};

  explicit CursorBlink(Clock::time_point start) : lastInput_(start) {}
  // Any event from the player or the window system starts the blink again.
  void input(Clock::time_point when) { lastInput_ = std::max(lastInput_, when); }
  bool blinks(Clock::time_point now, bool windowFocused) const { return windowFocused && now < stops(); }
  // When the blink stops by itself: a frame then draws the cursor shown for good.
  Clock::time_point stops() const { return lastInput_ + timeout; }

 private:
  Clock::time_point lastInput_;
};

}  // namespace oravel
