#pragma once
// The blink of a focused text field's cursor, so that the window draws a frame when the cursor
// appears or disappears rather than every frame while a field has the focus.
#include <chrono>

namespace oravel {

// How long until the cursor next appears or disappears, given the toolkit's blink timer in seconds
// (negative for a moment after each keystroke, when the cursor stays shown): the toolkit shows it
// for the first 0.8 s of every 1.2 s. The delay ends just past the change, so the frame drawn then
// shows it.
std::chrono::microseconds untilCursorBlink(float timer);

}  // namespace oravel
