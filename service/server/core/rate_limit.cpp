/*
 * Implements RateLimit two ways: by default each key gets a deque of steady-clock failure times,
 * oldest first, behind one mutex; after shareThrough, every call goes to the FailureLog under the
 * bucket with wall-clock milliseconds, and the local table is no longer touched. expire drops the
 * times that reached the window's end before anything is counted.
 */
#include "service/server/core/rate_limit.h"

#include <algorithm>

namespace oravel::service {
namespace {

std::int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void RateLimit::shareThrough(FailureLog& log, std::string bucket) {
  log_ = &log;
  bucket_ = std::move(bucket);
}

// Zero is raised to one, so a limit of 0 blocks after a single failure and a table of 0 keys holds
// one.
RateLimit::RateLimit(std::size_t maxFailures, std::chrono::seconds window, std::size_t maxKeys)
    : maxFailures_(std::max<std::size_t>(maxFailures, 1)), window_(window), maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

// Pops from the front only, taking the deque as oldest first; a failure at t counts until t +
// window, exclusive, so one at 1000 s with a 60 s window is gone at 1060 s.
void RateLimit::expire(std::deque<Clock::time_point>& failures, Clock::time_point now) const {
  while (!failures.empty() && failures.front() + window_ <= now) failures.pop_front();
}

bool RateLimit::blocked(const std::string& key, Clock::time_point now) {
  if (log_ != nullptr) return log_->recentFailures(bucket_, key, wallClockMs()) >= maxFailures_;
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(key);
  if (found == failures_.end()) return false;
  expire(found->second, now);
  // A key left with no failure is dropped here, which keeps the table small.
  if (found->second.empty()) {
    failures_.erase(found);
    return false;
  }
  return found->second.size() >= maxFailures_;
}

std::size_t RateLimit::failures(const std::string& key, Clock::time_point now) {
  // Capped so that both ways report at most maxFailures, as the local deque never holds more.
  if (log_ != nullptr) return std::min(log_->recentFailures(bucket_, key, wallClockMs()), maxFailures_);
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(key);
  if (found == failures_.end()) return 0;
  expire(found->second, now);
  return found->second.size();
}

void RateLimit::fail(const std::string& key, Clock::time_point now) {
  if (log_ != nullptr) {
    const auto windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(window_).count();
    log_->addFailure(bucket_, key, wallClockMs(), windowMs, maxFailures_);
    return;
  }
  std::lock_guard lock(mutex_);
  // Only a new key can overflow the table; a known key never triggers makeRoom.
  if (!failures_.contains(key) && failures_.size() >= maxKeys_) makeRoom(now);
  auto& failures = failures_[key];
  expire(failures, now);
  failures.push_back(now);
  if (failures.size() > maxFailures_) failures.pop_front();  // enough to decide, and bounded
}

void RateLimit::clear(const std::string& key) {
  if (log_ != nullptr) {
    log_->clearFailures(bucket_, key);
    return;
  }
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

// First drops every key whose failures have all expired; if the table is still full, the key whose
// newest failure is oldest goes. back() is safe because empty deques were erased just above.
void RateLimit::makeRoom(Clock::time_point now) {
  for (auto entry = failures_.begin(); entry != failures_.end();) {
    expire(entry->second, now);
    entry = entry->second.empty() ? failures_.erase(entry) : std::next(entry);
  }
  if (failures_.size() < maxKeys_) return;
  const auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
    return a.second.back() < b.second.back();
  });
  failures_.erase(oldest);
}

}  // namespace oravel::service
