/*
 * Decides when the window's loop draws. pass records each pass and spends the settle frames, the
 * settle time and any requested frame time. eventWait turns the same state into how long the loop
 * may block.
 */
#include "launcher/window/frame_pacer.h"

#include <algorithm>

namespace oravel {

FramePacer::FramePacer(Clock::duration refreshInterval, Clock::duration idleWake)
    : interval_(refreshInterval), idleWake_(idleWake) {}

FramePacer::Clock::duration FramePacer::intervalOf(int hertz) {
  if (hertz <= 0) hertz = 60;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hertz;
}

FramePacer::Clock::duration FramePacer::eventWait(Clock::time_point now) const {
  if (framesDue(now)) return Clock::duration::zero();
  // This line is reached only when now < frameAt_, so the difference is positive. With no request,
  // frameAt_ is max and the idle wake wins; e.g. a request 40 ms away with a 100 ms idle wake
  // waits 40 ms.
  return std::min(idleWake_, frameAt_ - now);
}

bool FramePacer::pass(Clock::time_point start, Change change) {
  if (change != Change::none) framesLeft_ = settleFrames;
  if (change == Change::input) settleUntil_ = start + settleTime;
  if (!framesDue(start)) return false;
  if (framesLeft_ > 0) --framesLeft_;
  lastFrame_ = start;
  frameAt_ = Clock::time_point::max();
  return true;
}

}  // namespace oravel
