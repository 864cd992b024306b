/*
 * Checks that tasks run in order and that the worker can be used again after finish(). A failure
 * drops the tasks after it and is rethrown to every later finish() and add(), including a caller
 * already held by a full queue.
 */
#include "engine/updates/serial_worker.h"

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qrn::updates {
namespace {

TEST(SerialWorker, RunsEveryTaskInTheOrderGiven) {
  std::vector<int> ran;  // only the worker's thread writes it until finish() returns
  SerialWorker worker;
  // 200 tasks against the default limit of 4 make add() block and resume many times.
  for (int i = 0; i < 200; ++i) worker.add([&ran, i] { ran.push_back(i); });
  worker.finish();
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);

  worker.add([&ran] { ran.push_back(200); });  // still usable after finishing
  worker.finish();
  EXPECT_EQ(ran.back(), 200);
}

TEST(SerialWorker, AFailureStopsTheRestAndIsRethrown) {
  std::vector<int> ran;
  std::promise<void> allQueued;
  SerialWorker worker;
  // The future is shared so that the lambda can be copied, as std::function requires.
  worker.add([&ran, queued = allQueued.get_future().share()] {
    queued.wait();  // the failure comes only once the task after it waits
    ran.push_back(1);
  });
  worker.add([] { throw std::runtime_error("Écriture incomplète (espace disque ?)."); });
  worker.add([&ran] { ran.push_back(3); });
  allQueued.set_value();
  for (int attempt = 0; attempt < 2; ++attempt) {  // reported to every later caller
    try {
      worker.finish();
      FAIL() << "the failure is rethrown";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Écriture incomplète (espace disque ?).");
    }
  }
  EXPECT_THROW(worker.add([&ran] { ran.push_back(4); }), std::runtime_error);
  // Task 3 was queued before the failure and was dropped with the queue, so only the first task
  // ran.
  EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(SerialWorker, AFullQueueHoldsTheCallerUntilAFailureReleasesIt) {
  std::promise<void> gate;
  std::vector<int> ran;
  SerialWorker worker(1);
  worker.add([opened = gate.get_future().share()] {
    opened.wait();
    throw std::runtime_error("Intégrité incorrecte : a. Réessayez la mise à jour.");
  });
  // With a limit of 1, the first task is running and this one fills the only waiting place, so the
  // next add() blocks.
  worker.add([&ran] { ran.push_back(2); });  // the one waiting place is taken
  auto third = std::async(std::launch::async, [&] { worker.add([&ran] { ran.push_back(3); }); });
  gate.set_value();
  EXPECT_THROW(third.get(), std::runtime_error) << "a held caller learns of the failure";
  // The failure cleared the queue, so task 2 never ran and task 3 was never queued.
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace qrn::updates
