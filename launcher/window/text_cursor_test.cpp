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

}  // namespace
}  // namespace oravel
