#pragma once
// A loopback HTTP/1.1 server that misbehaves on purpose, for tests of what a client does against
// a hostile update server: it can answer nothing at all, send its answer a few bytes at a time,
// or send whatever body (a deeply nested document) it is given. Every request gets the same answer,
// but for the paths given answers of their own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oravel::testing {

class HostileServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool silent = false;  // reads the request, then sends nothing until the server stops
    // When set, the head is sent at once, then `dripBytes` body bytes every `dripEvery`.
    std::chrono::milliseconds dripEvery{0};
    std::size_t dripBytes = 1;
  };

  // Throws std::runtime_error when it cannot listen.
  explicit HostileServer(Answer answer, std::map<std::string, Answer> byPath = {});
  ~HostileServer();                       // drops every connection and joins its threads
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT"
  int requests() const { return requests_.load(); }
  std::vector<std::string> asked() const;  // the paths requested, in order

 private:
  void acceptLoop();
  void serve(int connection);
  bool waitForStop(std::chrono::milliseconds timeout);  // true once the server stops

  Answer answer_;
  std::map<std::string, Answer> byPath_;
  std::vector<std::string> asked_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace oravel::testing
