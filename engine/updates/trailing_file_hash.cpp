/*
 * The writer calls grewTo after each write. run, on its own thread, sleeps until a full step lies
 * unhashed or hex asks for the rest, then reads and hashes at most one step with the mutex
 * released. hex sets finishing_, waits for hashed_ to reach written_ or for a failure, and
 * rethrows a read failure. The destructor sets stopping_ and joins the thread.
 */
#include "engine/updates/trailing_file_hash.h"

#include <algorithm>
#include <vector>

#include "engine/updates/file_primitives.h"

namespace qrn::updates {
namespace {
// 1 MiB, that is 1,048,576 bytes, read as eight pieces of 128 KiB.
constexpr std::uint64_t step = 1 << 20;
// Read in pieces small enough to stay in the processor's cache between the read and the hash.
constexpr std::size_t readSize = 128 << 10;
}  // namespace

TrailingFileHash::TrailingFileHash(const std::filesystem::path& path) : path_(path) {
  stream_.rdbuf()->pubsetbuf(nullptr, 0);  // reads go straight into the block below
  stream_.open(path, std::ios::binary);
  if (!stream_) fail("Lecture impossible : " + shown(path));
  // Started last, once the stream is open, because run reads from it straight away.
  thread_ = std::thread([this] { run(); });
}

TrailingFileHash::~TrailingFileHash() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TrailingFileHash::grewTo(std::uint64_t size) {
  std::unique_lock lock(mutex_);
  written_ = size;
  // Notifies only when run sleeps and at least one step is waiting, so most writes cost no
  // wake-up.
  const bool wake = asleep_ && written_ - hashed_ >= step;
  lock.unlock();
  if (wake) changed_.notify_all();
}

std::string TrailingFileHash::hex() {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return failure_ || hashed_ == written_; });
  if (failure_) std::rethrow_exception(failure_);
  return hash_.hex();
}

void TrailingFileHash::run() {
  std::vector<char> block(readSize);
  std::unique_lock lock(mutex_);
  for (;;) {
    asleep_ = true;
    changed_.wait(lock, [&] {
      // With finishing_ set, a tail shorter than a step is hashed too. For 2,500,000 bytes
      // written, that is two steps of 1,048,576 and then 402,848.
      return stopping_ || written_ - hashed_ >= step || (finishing_ && hashed_ < written_);
    });
    asleep_ = false;
    if (stopping_) return;
    const std::uint64_t wanted = std::min(written_ - hashed_, step);
    // Unlocked while reading, so grewTo never waits on the disk.
    lock.unlock();
    std::exception_ptr failed;
    try {
      for (std::uint64_t read = 0; read < wanted;) {
        const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(wanted - read, block.size()));
        stream_.read(block.data(), piece);
        if (stream_.gcount() != piece) fail("Lecture incomplète : " + shown(path_));
        hash_.add(block.data(), static_cast<std::size_t>(piece));
        read += static_cast<std::uint64_t>(piece);
      }
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      failure_ = failed;
      changed_.notify_all();
      // Stays parked until the destructor, so hex can find failure_ and rethrow it.
      changed_.wait(lock, [&] { return stopping_; });
      return;
    }
    hashed_ += wanted;
    if (finishing_) changed_.notify_all();
  }
}

}  // namespace qrn::updates
