#pragma once
// The service's own accept loop in front of cpp-httplib, which has no limit of its own on
// connections or on the time a client may take to send its request head: every connection is
// counted (in all and per client address, refused at once past either cap) and one that has not
// sent its whole head within the deadline is cut, so that slow clients cannot hold every worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

namespace oravel::service {

struct ConnectionLimits {
  std::size_t total = 64;      // connections served at once, each with its own worker
  std::size_t perAddress = 16; // from one client address
  std::chrono::milliseconds headDeadline{10000};
};

class ConnectionGuard {
 public:
  // Serves one request per connection.
  ConnectionGuard(httplib::Server& server, ConnectionLimits limits);

  // Tells that the calling worker's connection has sent its whole head; the service's
  // pre-routing step calls it.
  static void headReceived();
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Accepts on the socket `server` was bound to (`listener`) until the server stops; true when it
  // stopped because it was asked to.
  bool serve(int listener);
  void stop();  // from any thread; serving ends at once

 private:
  struct Connection;
  void watch();
  void run(std::shared_ptr<Connection> connection);

  httplib::Server& server_;
  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Connection>> open_;  // by the descriptor kept for cutting it
  std::map<std::string, std::size_t> perAddress_;
  std::atomic<bool> stopping_{false};
  int wake_;  // an eventfd: stop() wakes the accept loop at once
  std::mutex watchMutex_;
  std::condition_variable watchEnded_;
};

}  // namespace oravel::service
