#include "launcher/window/text_cursor.h"

#include <gtest/gtest.h>

namespace oravel {
namespace {

TEST(TextCursor, TheNextFrameComesJustAfterTheCursorAppearsOrDisappears) {
  const struct {
    float timer;
    long long microseconds;
  } cases[] = {
      {-0.3f, 1'101'000},  // just typed: shown until 0.8 s
      {0.0f, 801'000},     {0.5f, 301'000},
      {0.8f, 1'000},       // shown until this very moment: the frame just after hides it
      {0.9f, 301'000},     // hidden until 1.2 s
      {1.2f, 801'000},     // a new period
      {12.5f, 301'000},    // long after: the same cycle
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(static_cast<double>(untilCursorBlink(c.timer).count()), static_cast<double>(c.microseconds), 1000.0)
        << c.timer;
  }
}

// The cursor blinks in a focused window for a while after the last input, then stays shown; an
// unfocused window never blinks it.
TEST(TextCursor, TheCursorBlinksOnlyInAFocusedWindowForAWhileAfterTheLastInput) {
  using namespace std::chrono_literals;
  const CursorBlink::Clock::time_point start{1000s};
  const struct {
    const char* what;
    std::chrono::milliseconds sinceLastInput;
    bool focused;
    bool blinks;
  } cases[] = {
      {"just typed", 0ms, true, true},
      {"just before the timeout", 9'999ms, true, true},
      {"at the timeout", 10'000ms, true, false},
      {"long after", 3'600'000ms, true, false},
      {"just typed, window not focused", 0ms, false, false},
  };
  for (const auto& c : cases) {
    CursorBlink blink(start - 60s);
    blink.input(start);
    EXPECT_EQ(blink.blinks(start + c.sinceLastInput, c.focused), c.blinks) << c.what;
    EXPECT_EQ(blink.stops(), start + 10s) << c.what;
  }

  // An input starts the blink again; an older one does not take it back.
  CursorBlink blink(start);
  blink.input(start + 30s);
  blink.input(start + 5s);
  EXPECT_TRUE(blink.blinks(start + 35s, true));
  EXPECT_EQ(blink.stops(), start + 40s);
}

}  // namespace
}  // namespace oravel
