#pragma once
// Counts failed attempts (wrong passwords, wrong device codes) per key, such as an account or a
// client address, over a sliding window: once a key has failed `maxFailures` times within the
// window, it is refused until the oldest of those failures leaves the window. The table is
// bounded: past `maxKeys` keys, those with no recent failure are forgotten first, then the
// oldest. Safe from several request threads at once.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <cstdint>
#include <string>

namespace oravel::service {

// Failures kept where every service process sees them (the account store's database), so that
// a limit holds across the processes behind one front. Times are wall-clock milliseconds.
class FailureLog {
 public:
  virtual ~FailureLog() = default;
  // The key's failures in `bucket` still inside their window at `nowMs`.
  virtual std::size_t recentFailures(const std::string& bucket, const std::string& key, std::int64_t nowMs) = 0;
  // One failure more, counted until `nowMs + windowMs`; only the newest `keep` of the key are kept.
  virtual void addFailure(const std::string& bucket, const std::string& key, std::int64_t nowMs, std::int64_t windowMs,
                          std::size_t keep) = 0;
  virtual void clearFailures(const std::string& bucket, const std::string& key) = 0;
};

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimit(std::size_t maxFailures, std::chrono::seconds window, std::size_t maxKeys = 10000);

  bool blocked(const std::string& key, Clock::time_point now = Clock::now());
  // The key's failures within the window (at most `maxFailures`).
  std::size_t failures(const std::string& key, Clock::time_point now = Clock::now());
  void fail(const std::string& key, Clock::time_point now = Clock::now());
  // A success forgets the key's failures.
  void clear(const std::string& key);

  // From now on the failures are kept in `log` under `bucket` (a name of this limit's own), on the
  // wall clock: the `now` arguments above no longer matter. `log` must outlive the limit.
  void shareThrough(FailureLog& log, std::string bucket);

 private:
  void expire(std::deque<Clock::time_point>& failures, Clock::time_point now) const;
  void makeRoom(Clock::time_point now);

  const std::size_t maxFailures_;
  const std::chrono::seconds window_;
  const std::size_t maxKeys_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
  FailureLog* log_ = nullptr;
  std::string bucket_;
};

}  // namespace oravel::service
