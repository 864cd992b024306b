/*
 * Runs queued tasks in order on one background thread. All state sits under one mutex with a
 * single condition variable that every change notifies. add() blocks while the queue is full, and
 * the thread takes the front task and runs it outside the lock. A task's exception is stored and
 * empties the queue, then it is rethrown by each later add() and finish().
 */
#include "engine/updates/serial_worker.h"

#include <utility>

namespace qrn::updates {

SerialWorker::SerialWorker(std::size_t waitingLimit)
    : waitingLimit_(waitingLimit > 0 ? waitingLimit : 1), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void SerialWorker::add(std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || waiting_.size() < waitingLimit_; });
    if (failure_) std::rethrow_exception(failure_);
    waiting_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void SerialWorker::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || (waiting_.empty() && !running_); });
  if (failure_) std::rethrow_exception(failure_);
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (!failure_ && !waiting_.empty()); });
    if (stopping_) return;
    // This is measured before the pop, since only a full queue can have an add() waiting for room.
    const bool wasFull = waiting_.size() >= waitingLimit_;
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    lock.unlock();
    if (wasFull) changed_.notify_all();  // a caller may wait for this place
    std::exception_ptr failed;
    try {
      task();
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    running_ = false;
    if (failed) {
      failure_ = failed;
      waiting_.clear();
    }
    changed_.notify_all();
  }
}

}  // namespace qrn::updates
