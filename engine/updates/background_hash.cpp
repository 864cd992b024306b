/*
 * Hashes on a worker thread. add copies data into blocks of at most 64 KiB and queues them under
 * one mutex; the worker hashes each block outside the lock and hands its buffer back for reuse;
 * one condition variable wakes both sides. addFile and hex wait until the queue is empty and no
 * block is in flight, so bytes reach the hash in call order. A worker failure is stored and
 * rethrown to the next caller.
 */
#include "engine/updates/background_hash.h"

#include <algorithm>
#include <utility>

namespace qrn::updates {
namespace {
// 4 << 20 is 4 MiB of queued bytes, the most add lets the worker fall behind.
constexpr std::size_t waitingLimit = 4 << 20;
constexpr std::size_t pieceLimit = 65536;
}  // namespace

BackgroundHash::BackgroundHash() : thread_([this] { run(); }) {}

BackgroundHash::~BackgroundHash() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundHash::add(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = std::min(size, pieceLimit);
    std::unique_lock lock(mutex_);
    // A piece that does not fit in the remaining room waits for whole blocks to drain; it is never
    // split further.
    changed_.wait(lock, [&] { return failure_ || waitingBytes_ + piece <= waitingLimit; });
    if (failure_) std::rethrow_exception(failure_);
    std::vector<char> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.assign(data, data + piece);
    waitingBytes_ += piece;
    waiting_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
    data += piece;
    size -= piece;
  }
}

std::unique_lock<std::mutex> BackgroundHash::drained() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || (waiting_.empty() && !hashing_); });
  if (failure_) std::rethrow_exception(failure_);
  return lock;
}

void BackgroundHash::addFile(const std::filesystem::path& path, std::uint64_t bytes) {
  const auto lock = drained();
  hash_.addFile(path, bytes);
}

std::string BackgroundHash::hex() {
  const auto lock = drained();
  return hash_.hex();
}

void BackgroundHash::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::vector<char> block = std::move(waiting_.front());
    waiting_.pop_front();
    hashing_ = true;
    // hashing_ lets drained tell an empty queue apart from a block still being hashed outside the
    // lock.
    lock.unlock();
    std::exception_ptr failed;
    try {
      hash_.add(block.data(), block.size());
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    hashing_ = false;
    waitingBytes_ -= block.size();
    spare_.push_back(std::move(block));
    if (failed) failure_ = failed;
    changed_.notify_all();
  }
}

}  // namespace qrn::updates
