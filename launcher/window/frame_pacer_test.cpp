#include "launcher/window/frame_pacer.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace oravel {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;
using Change = FramePacer::Change;

TEST(FramePacer, RefreshIntervalOfTheDisplayWithSixtyHertzWhenUnknown) {
  struct Case {
    int hertz;
    Clock::duration interval;
  };
  const Case cases[] = {{60, 16666666ns}, {144, 6944444ns}, {30, 33333333ns}, {0, 16666666ns}, {-1, 16666666ns}};
  for (const Case& c : cases) EXPECT_EQ(FramePacer::intervalOf(c.hertz), c.interval) << c.hertz;
}

TEST(FramePacer, DrawsWhileThingsChangeThenOnlyWaitsForEvents) {
  FramePacer pacer(16ms, 100ms);
  Clock::time_point now = Clock::now();

  // The first frames are drawn, each one interval after the previous one.
  for (int frame = 0; frame < FramePacer::settleFrames; ++frame) {
    EXPECT_EQ(pacer.eventWait(now), Clock::duration::zero());
    now = std::max(now, pacer.earliestStart());
    EXPECT_TRUE(pacer.pass(now, Change::none)) << frame;
    EXPECT_EQ(pacer.earliestStart(), now + 16ms);
  }
  // Nothing changes: no frame, and the loop sleeps until an event or its idle wake.
  EXPECT_EQ(pacer.eventWait(now), 100ms);
  const Clock::time_point lastFrame = now;
  now += 100ms;
  EXPECT_FALSE(pacer.pass(now, Change::none));
  EXPECT_EQ(pacer.earliestStart(), lastFrame + 16ms) << "a pass without a frame does not move the pace";

  // Input draws frames for the settling time, then stops.
  const Clock::time_point change = now += 5ms;
  EXPECT_TRUE(pacer.pass(now, Change::input));
  EXPECT_EQ(pacer.earliestStart(), now + 16ms);
  int frames = 1;
  for (now += 16ms; pacer.eventWait(now) == Clock::duration::zero(); now += 16ms) {
    ASSERT_TRUE(pacer.pass(now, Change::none));
    ++frames;
  }
  EXPECT_GE(now, change + FramePacer::settleTime);
  EXPECT_LE(now, change + FramePacer::settleTime + 16ms);
  EXPECT_EQ(frames, 19);  // 300 ms of 16 ms frames
  EXPECT_FALSE(pacer.pass(now, Change::none));

  // Slow frames still get a few after input, however long each takes.
  EXPECT_TRUE(pacer.pass(now += 1s, Change::input));
  for (int frame = 1; frame < FramePacer::settleFrames; ++frame) EXPECT_TRUE(pacer.pass(now += 1s, Change::none));
  EXPECT_FALSE(pacer.pass(now += 1s, Change::none));

  // A change of what is shown (a reply, progress, a notice) draws a few frames only.
  now += 1s;
  for (int frame = 0; frame < FramePacer::settleFrames; ++frame) {
    EXPECT_TRUE(pacer.pass(now, frame == 0 ? Change::shown : Change::none)) << frame;
    now += 16ms;
  }
  EXPECT_EQ(pacer.eventWait(now), 100ms);
  EXPECT_FALSE(pacer.pass(now, Change::none));
}

TEST(FramePacer, AFrameAskedForATimeIsDrawnThenWithoutAnyChange) {
  FramePacer pacer(16ms, 100ms);
  Clock::time_point now = Clock::now();
  for (int frame = 0; frame < FramePacer::settleFrames; ++frame) EXPECT_TRUE(pacer.pass(now += 16ms, Change::none));

  // A blink 40 ms away: the loop waits 40 ms, not its idle 100 ms, and draws then.
  pacer.frameAt(now + 40ms);
  EXPECT_EQ(pacer.eventWait(now), 40ms);
  EXPECT_FALSE(pacer.pass(now + 20ms, Change::none));
  EXPECT_TRUE(pacer.pass(now += 40ms, Change::none));
  // The frame drawn took the request: nothing more until the next one.
  EXPECT_EQ(pacer.eventWait(now), 100ms);
  EXPECT_FALSE(pacer.pass(now += 100ms, Change::none));

  // A request further than the idle wake leaves the idle wake; a frame drawn for a change before
  // the requested time cancels it.
  pacer.frameAt(now + 500ms);
  EXPECT_EQ(pacer.eventWait(now), 100ms);
  EXPECT_TRUE(pacer.pass(now += 16ms, Change::shown));
  now += FramePacer::settleTime + 16ms;
  while (pacer.pass(now, Change::none)) now += 16ms;
  EXPECT_FALSE(pacer.pass(now += 500ms, Change::none));
}

}  // namespace
}  // namespace oravel
