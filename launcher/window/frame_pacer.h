#pragma once
// The pace of the window's frames. Vertical sync is not honoured everywhere (virtual displays,
// some drivers), so the loop keeps its own: a frame never starts sooner than the display's refresh
// interval after the previous one, and while nothing shown changes no frame is drawn at all; the
// loop then only waits for events, waking every `idleWake` for its scheduled work (the periodic
// check, the panel's polling, the reporter), or sooner when a frame was asked for at a set time
// (a text cursor's blink, the end of a toast, the next second of a countdown).
#include <chrono>

namespace oravel {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  // What a pass of the loop saw change. What the window shows (a reply, progress, a notice) is
  // drawn in a few frames, enough for the toolkit to lay out and size what appeared. After the
  // player's input (and any window event) frames go on for a while too, so that hover, focus and
  // a modal's fading dimming settle.
  enum class Change { none, shown, input };
  static constexpr int settleFrames = 3;
  static constexpr std::chrono::milliseconds settleTime{300};

  FramePacer(Clock::duration refreshInterval, Clock::duration idleWake);

  // One frame of a display refreshing `hertz` times a second; 60 Hz when the display does not say.
  static Clock::duration intervalOf(int hertz);
  void setRefreshInterval(Clock::duration interval) { interval_ = interval; }

  // When the next pass of the loop may start: one refresh interval after the last frame drawn.
  Clock::time_point earliestStart() const { return lastFrame_ + interval_; }
  // How long a pass starting at `now` may wait for an event: not at all while frames are due.
  Clock::duration eventWait(Clock::time_point now) const;
  // Records a pass started at `start` and what it saw change. Returns whether it draws a frame.
  bool pass(Clock::time_point start, Change change);
  // Asks for a frame at `when` even if nothing changes by then; a frame drawn earlier cancels it
  // (the caller asks again after each frame).
  void frameAt(Clock::time_point when) { frameAt_ = when; }

 private:
  bool framesDue(Clock::time_point now) const { return framesLeft_ > 0 || now < settleUntil_ || now >= frameAt_; }

  Clock::duration interval_;
  Clock::duration idleWake_;
  Clock::time_point lastFrame_{};
  Clock::time_point settleUntil_{};
  Clock::time_point frameAt_ = Clock::time_point::max();
  int framesLeft_ = settleFrames;  // the first frames are always drawn
};

}  // namespace oravel
