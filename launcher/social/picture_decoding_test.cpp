// The decoding thread of downloaded pictures: results in the order the answers came, refusals as
// results without a picture, and nothing of what was cleared or still queued at the end.
#include "launcher/social/picture_decoding.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

using nlohmann::json;

// Decodes {"side": n} into an n × n picture; refuses anything else. Waits while `held`.
struct FakeDecoder {
  std::mutex mutex;
  std::condition_variable wake;
  // While true, every decode call blocks after counting itself, for up to 20 s, so a test can keep
  // one picture in flight.
  bool held = false;
  // Counts decode calls begun, refused ones included.
  int started = 0;

  PictureDecoding::Decode decode() {
    return [this](const json& answer) {
      {
        std::unique_lock lock(mutex);
        ++started;
        // Signals waitStarted before blocking, so a test learns that the worker has entered this
        // decoding.
        wake.notify_all();
        wake.wait_for(lock, std::chrono::seconds(20), [&] { return !held; });
      }
      // An answer without a side is refused by throwing, which PictureDecoding turns into a result
      // with no picture.
      if (!answer.contains("side")) throw std::runtime_error("Image reçue invalide.");
      const int side = answer.at("side").get<int>();
      // Four bytes per pixel: a side of 3 gives 3 × 3 × 4 = 36 bytes, as the first test checks.
      return oravel::DecodedPicture{side, side, std::vector<unsigned char>(std::size_t(side) * side * 4, 1)};
    };
  }
  void hold(bool value) {
    {
      std::lock_guard lock(mutex);
      held = value;
    }
    wake.notify_all();
  }
  void waitStarted(int count) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::seconds(20), [&] { return started >= count; });
  }
};

// Polls take() every 5 ms until count results arrive or 20 s pass, so it may return fewer and let
// the size assertions report it.
std::vector<PictureDecoding::Result> takeAll(PictureDecoding& decoding, std::size_t count) {
  std::vector<PictureDecoding::Result> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (auto& result : decoding.take()) all.push_back(std::move(result));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return all;
}

TEST(PictureDecoding, ResultsComeInOrderAndRefusalsWithoutAPicture) {
  FakeDecoder fake;
  PictureDecoding decoding(fake.decode());
  decoding.add("a", {{"side", 2}});
  decoding.add("bad", {{"other", 1}});
  decoding.add("b", {{"side", 3}});
  const auto results = takeAll(decoding, 3);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].id, "a");
  ASSERT_TRUE(results[0].picture);
  EXPECT_EQ(results[0].picture->width, 2);
  EXPECT_EQ(results[1].id, "bad");
  EXPECT_FALSE(results[1].picture);
  EXPECT_EQ(results[2].id, "b");
  EXPECT_EQ(results[2].picture->rgba.size(), 36u);
  EXPECT_TRUE(decoding.take().empty());
}

TEST(PictureDecoding, ClearedAnswersAndTheOneBeingDecodedGiveNoResult) {
  FakeDecoder fake;
  PictureDecoding decoding(fake.decode());
  fake.hold(true);
  decoding.add("in-flight", {{"side", 1}});
  decoding.add("queued", {{"side", 1}});
  // The worker is now blocked inside the decoding of in-flight, while queued still waits in the
  // queue.
  fake.waitStarted(1);
  // Empties the queue and moves the generation on, so in-flight's result is dropped when its
  // decoding ends.
  decoding.clear();
  fake.hold(false);
  decoding.add("after", {{"side", 1}});
  const auto results = takeAll(decoding, 1);
  // Gives a late in-flight result time to appear before the last take() checks that nothing else
  // came.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, "after");
  EXPECT_TRUE(decoding.take().empty());
  std::lock_guard lock(fake.mutex);
  EXPECT_EQ(fake.started, 2);  // "queued" was never decoded
}

TEST(PictureDecoding, TheEndWaitsForThePictureBeingDecodedAndDropsTheQueue) {
  FakeDecoder fake;
  std::thread release;
  {
    PictureDecoding decoding(fake.decode());
    fake.hold(true);
    for (int i = 0; i < 5; ++i) decoding.add("p" + std::to_string(i), {{"side", 1}});
    fake.waitStarted(1);
    // The decoder is released only after the destructor has begun, so the destructor has to wait
    // for the held decoding.
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fake.hold(false);
    });
  }
  release.join();
  // Only p0 was decoded: the destructor emptied the queue before the worker could take p1 to p4.
  EXPECT_EQ(fake.started, 1);
  PictureDecoding unused(fake.decode());  // never started: nothing to wait for
}

}  // namespace
}  // namespace qrn::social
