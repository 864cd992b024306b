/*
 * Tests the French formatting helpers against tables of values, then walks one TransferRate
 * through a start, a stall, a recovery and two restarts on a fixed clock.
 */
#include "launcher/library/transfer_rate.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace oravel {
namespace {

TEST(TransferRateTexts, SizesSpeedsAndTimesReadAsAPlayerExpects) {
  const struct {
    std::uint64_t bytes;
    std::string size;
  } sizes[] = {{0, "0 Kio"},          {1, "1 Kio"},          {1536, "2 Kio"},
               {1024 * 1024, "1.0 Mio"}, {1153434, "1.1 Mio"}, {5ull << 30, "5.00 Gio"}};
  // 1153434 bytes is about 1.1 Mio, and 5 << 30 is exactly 5 Gio.
  for (const auto& c : sizes) EXPECT_EQ(byteSizeText(c.bytes), c.size) << c.bytes;

  const struct {
    double speed;
    std::string text;
  } speeds[] = {{100, "0 Kio/s"}, {300 * 1024, "300 Kio/s"}, {1024 * 1024, "1.0 Mio/s"}, {1.25 * 1024 * 1024 * 1024, "1280.0 Mio/s"}};
  for (const auto& c : speeds) EXPECT_EQ(speedText(c.speed), c.text) << c.speed;

  const struct {
    std::uint64_t seconds;
    std::string text;
  } times[] = {{0, "0 s restantes"},          {59, "59 s restantes"},        {60, "1 min 00 s restantes"},
               {185, "3 min 05 s restantes"}, {3600, "1 h 00 min restantes"}, {3725, "1 h 02 min restantes"}};
  for (const auto& c : times) EXPECT_EQ(timeLeftText(c.seconds), c.text) << c.seconds;

  // A zero speed hides the text even when a time left is given.
  EXPECT_EQ(rateText(0, 5), "");
  EXPECT_EQ(rateText(2048, std::nullopt), "2 Kio/s");
  EXPECT_EQ(rateText(2048, 12), "2 Kio/s · 12 s restantes");
}

TEST(TransferRate, AveragesOverTheLastSecondsAndStartsOverWhenTheCountGoesBack) {
  using std::chrono::milliseconds;
  // The default time point is the clock's epoch; only differences between the samples matter.
  const TransferRate::Clock::time_point start{};
  TransferRate rate;
  EXPECT_EQ(rate.bytesPerSecond(), 0);
  EXPECT_FALSE(rate.secondsLeft());
  rate.add(0, 1000, start);
  rate.add(100, 1000, start + milliseconds(900));
  // The samples span only 900 ms, less than shortest.
  EXPECT_EQ(rate.bytesPerSecond(), 0) << "under a second seen";
  rate.add(200, 1000, start + milliseconds(1000));
  // The span is 200 bytes over the 1000 ms since the first sample.
  EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 200);
  // (1000 - 200) / 200 gives exactly 4.
  EXPECT_EQ(rate.secondsLeft(), 4u);

  // A stall: ten seconds later nothing more arrived; only the last five seconds count.
  rate.add(200, 1000, start + milliseconds(11000));
  // Trimming leaves the samples at 1 s and 11 s, both at 200 bytes, so the speed is 0 and there is
  // no estimate.
  EXPECT_EQ(rate.bytesPerSecond(), 0);
  EXPECT_FALSE(rate.secondsLeft());
  rate.add(700, 1000, start + milliseconds(16000));
  // The 1 s sample is dropped: (700 - 200) / 5 s = 100, and 300 left / 100 = 3.
  EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 100);
  EXPECT_EQ(rate.secondsLeft(), 3u);

  // The count falls from 700 to 10, which clears the samples and leaves one.
  rate.add(10, 1000, start + milliseconds(17000));  // another transfer
  EXPECT_EQ(rate.bytesPerSecond(), 0);
  // The count rose, but the total changed, so the samples are cleared again.
  rate.add(20, 50, start + milliseconds(19000));  // another total
  EXPECT_EQ(rate.bytesPerSecond(), 0);
}

}  // namespace
}  // namespace oravel
