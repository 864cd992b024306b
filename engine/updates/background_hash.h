#pragma once
// A SHA-256 computed on a thread of its own from copies of the blocks handed to it, so that the
// thread receiving a download only has to write. At most 4 MiB of blocks wait at once; a faster
// writer waits for the hash to catch up.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/updates/content_hash.h"

namespace qrn::updates {

class BackgroundHash {
 public:
  BackgroundHash();   // fails with "SHA-256 indisponible." when no provider is available
  ~BackgroundHash();  // stops the thread, dropping whatever still waits
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;

  void add(const char* data, std::size_t size);
  // Both first wait for every block handed over so far.
  void addFile(const std::filesystem::path& path, std::uint64_t bytes);
  std::string hex();  // ends the hash

 private:
  void run();
  std::unique_lock<std::mutex> drained();  // rethrows a failure of the thread

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> waiting_;
  std::vector<std::vector<char>> spare_;  // buffers kept for reuse
  std::size_t waitingBytes_ = 0;
  bool hashing_ = false;  // the thread holds a block outside the lock
  bool stopping_ = false;
  std::exception_ptr failure_;
  ContentHash hash_;
  std::thread thread_;
};

}  // namespace qrn::updates
