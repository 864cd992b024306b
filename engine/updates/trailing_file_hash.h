#pragma once
// The SHA-256 of a file being written, computed on a thread of its own that reads the file behind
// its writer. The bytes are read back from the page cache, where the writer just put them, so the
// writer neither copies them nor waits for the hash until the end; the hashing thread wakes once
// per MiB written, not once per network block.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "engine/updates/content_hash.h"

namespace qrn::updates {

class TrailingFileHash {
 public:
  // Hashes `path` from its first byte. Fails with "SHA-256 indisponible." when no provider is
  // available and "Lecture impossible : …" when the file cannot be opened.
  explicit TrailingFileHash(const std::filesystem::path& path);
  ~TrailingFileHash();  // stops the thread
  TrailingFileHash(const TrailingFileHash&) = delete;
  TrailingFileHash& operator=(const TrailingFileHash&) = delete;

  // The writer has put this many bytes in the file, counted from its start.
  void grewTo(std::uint64_t size);
  // Waits until the bytes up to the last size given are hashed and ends the hash. A file found
  // shorter than that fails with "Lecture incomplète : …".
  std::string hex();

 private:
  void run();

  std::filesystem::path path_;
  std::ifstream stream_;  // only the hashing thread reads it once started
  ContentHash hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  std::uint64_t hashed_ = 0;
  bool asleep_ = false;     // the hashing thread waits for a full step of new bytes
  bool finishing_ = false;  // hex() waits for the rest, however small
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace qrn::updates
