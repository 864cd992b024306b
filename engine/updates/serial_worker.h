#pragma once
// Runs tasks one after the other, in the order given, on a thread of its own. The installation
// uses it to write each verified object into the release folder while the next one downloads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qrn::updates {

class SerialWorker {
 public:
  // add() waits while `waitingLimit` tasks are already waiting, so a slow worker holds back the
  // caller instead of piling up work.
  explicit SerialWorker(std::size_t waitingLimit = 4);
  ~SerialWorker();  // waits for the task in progress; the tasks still waiting are dropped
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues a task. A task that failed before stops the worker: its failure is rethrown here and
  // by finish(), and nothing more runs.
  void add(std::function<void()> task);
  void finish();  // waits for every task given; rethrows the first failure

 private:
  void run();

  const std::size_t waitingLimit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;
  bool running_ = false;  // a task is outside the lock
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace qrn::updates
