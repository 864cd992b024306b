/*
 * Tests for the pool's lazy thread start, its reuse of idle workers, its cap on running tasks and
 * a destructor that drains the queue. Each test uses promises, futures or atomics to see what ran,
 * and on which thread.
 */
#include "service/server/core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

namespace oravel::service {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, StartsWorkersOnlyAsTasksNeedThemAndReusesIdleOnes) {
  WorkerPool pool(8);
  EXPECT_EQ(pool.workers(), 0u);
  std::set<std::thread::id> seen;
  for (int i = 0; i < 5; ++i) {  // one after the other, each once the worker waits again
    std::promise<std::thread::id> ran;
    pool.enqueue([&] { ran.set_value(std::this_thread::get_id()); });
    seen.insert(ran.get_future().get());
    // This waits up to about 5 s for the worker to count itself idle again. The next enqueue then
    // finds idle_ = 1 and reuses that worker instead of starting a second one.
    for (int wait = 0; wait < 5000 && pool.idleWorkers() == 0; ++wait) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pool.workers(), 1u);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(WorkerPool, RunsUpToTheLimitAtOnceAndQueuesTheRest) {
  constexpr int limit = 4;
  WorkerPool pool(limit);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> done{0};
  for (int i = 0; i < limit + 2; ++i) {
    pool.enqueue([&] {
      ++running;
      released.wait();
      --running;
      ++done;
    });
  }
  // Four tasks block on the shared future. The other two stay queued because threads_.size() has
  // reached the limit.
  for (int wait = 0; wait < 5000 && running < limit; ++wait) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // a fifth worker would have started by now
  EXPECT_EQ(running.load(), limit);
  EXPECT_EQ(pool.workers(), static_cast<std::size_t>(limit));
  // Releasing the future lets the four blocked tasks finish, and their workers then take the two
  // queued tasks.
  release.set_value();
  for (int wait = 0; wait < 5000 && done < limit + 2; ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), limit + 2);
}

TEST(WorkerPool, TheDestructorRunsWhatIsQueuedThenJoins) {
  std::atomic<int> done{0};
  {
    // With a limit of 1, the three tasks run one after another on a single worker. Leaving the
    // scope must therefore wait about 30 ms, and done must be 3 afterwards.
    WorkerPool pool(1);
    for (int i = 0; i < 3; ++i) {
      pool.enqueue([&] {
        std::this_thread::sleep_for(10ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace oravel::service
