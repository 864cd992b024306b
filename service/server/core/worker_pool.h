#pragma once
// The threads that serve the service's connections: started as connections need them, up to a
// limit, and each kept for the next connection once idle. A service holds as many threads as it
// once served connections at the same time, rather than the whole limit from the start.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace oravel::service {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t limit);
  // Runs the tasks still queued, then joins every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on an idle worker, on a new one while fewer than the limit run, or else on the
  // first worker to become free.
  void enqueue(std::function<void()> task);
  std::size_t workers();
  std::size_t idleWorkers();

 private:
  void work();

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace oravel::service
