/*
 * A thread pool that starts worker threads only when there are more queued tasks than idle
 * workers, and never more than `limit_` threads. `mutex_` guards the queue, the thread list, the
 * idle count and the stop flag. The destructor raises the stop flag and joins every worker. A
 * worker returns only when stopping and the queue is empty, so queued tasks still run.
 */
#include "service/server/core/worker_pool.h"

#include <utility>

namespace oravel::service {

WorkerPool::WorkerPool(std::size_t limit) : limit_(limit) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A new thread gets no notification. It finds the task itself on its first wait, because the
    // predicate sees a non-empty queue.
    if (tasks_.size() > idle_ && threads_.size() < limit_) {
      threads_.emplace_back(&WorkerPool::work, this);
      return;
    }
  }
  ready_.notify_one();
}

std::size_t WorkerPool::workers() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t WorkerPool::idleWorkers() {
  std::lock_guard lock(mutex_);
  return idle_;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, with nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is dropped while the task runs so that enqueue and the other workers can take it
    // meanwhile.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace oravel::service
