#pragma once
// The service's own accept loop in front of cpp-httplib, which has no limit of its own on
// connections, on the time a client may take to send its request, nor on the size of a request
// head: every connection is counted (in all and per client address) and each request goes
// through three phases, each held to its own bound:
// - its head must be in within the deadline and hold at most `headBytes` (count and size of the
//   header lines are checked again once parsed): past it, 431;
// - its body must keep `bodyMinRate` on average once `bodyGrace` has passed, and be in within
//   `bodyDeadline`, else the connection is cut;
// - the route then runs without a deadline of the service's own.
// A connection stays open for the next request (keep-alive), whose head has the same deadline.
// Past the connection cap, a new connection waits a moment for a free worker; one that cannot be
// served is answered 503 with Retry-After by a small pool kept for refusals, and only past that
// is it closed without an answer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "service/server/core/worker_pool.h"

namespace oravel::service {

struct ConnectionLimits {
  std::size_t total = 64;      // connections served at once, each with its own worker
  std::size_t perAddress = 16; // from one client address
  std::string unlimitedAddress;  // a trusted front (nginx): its connections are not capped per address
  std::chrono::milliseconds headDeadline{10000};
  std::size_t headBytes = 65536;     // request line and header lines together
  std::size_t headerCount = 100;     // header lines of one request
  std::chrono::milliseconds bodyGrace{10000};
  std::size_t bodyMinRate = 1024;    // bytes a second, on average from the end of the head
  std::chrono::milliseconds bodyDeadline{120000};
  std::size_t refusers = 4;          // workers that answer 503 when every other is busy
  std::size_t waiting = 256;         // connections waiting for a worker, or for a refusal
  std::chrono::milliseconds queueWait{1000};  // how long a connection may wait for a worker
  int backlog = 511;                 // the listen queue
  std::size_t keepAliveRequests = 100;  // requests served on one connection
  int keepAliveSeconds = 5;             // idle time allowed between two requests
  int retryAfterSeconds = 2;
};

class ConnectionGuard {
 public:
  struct Connection;
  // `refusal` answers 503 on every request; it serves the connections the guard cannot take.
  ConnectionGuard(httplib::Server& server, httplib::Server& refusal, ConnectionLimits limits);

  // The steps of the calling worker's request, told by the service's handlers.
  // The head is in: false when it holds more header lines or bytes than allowed (answer 431).
  static bool headReceived(const httplib::Request& request);
  static void bodyProgress(std::size_t bytes);  // bytes of the body read so far, in all
  static void bodyReceived();                   // the route runs from now on
  static void requestFinished();                // its answer is written: the next head may come
  // Whether the current request failed because its head passed the byte cap (then 431, not 400).
  static bool headTooLarge();
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Accepts on the socket `server` was bound to (`listener`) until the server stops; true when it
  // stopped because it was asked to.
  bool serve(int listener);
  void stop();  // from any thread; serving ends at once

 private:
  void watch();
  void run(std::shared_ptr<Connection> connection, httplib::Server& server);
  void release(const Connection& connection);
  void work(std::shared_ptr<Connection> connection);
  // The calls below are made with `mutex_` held.
  bool refuse(std::shared_ptr<Connection> connection);  // false when the refusal queue is full
  void drop(const std::shared_ptr<Connection>& connection);

  httplib::Server& server_;
  httplib::Server& refusal_;
  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Connection>> open_;  // by the descriptor kept for cutting it
  std::map<std::string, std::size_t> perAddress_;
  std::size_t serving_ = 0;  // workers of the service at work
  std::deque<std::shared_ptr<Connection>> waiting_;  // for a worker, oldest first
  std::size_t refusing_ = 0;  // connections given to the refusal pool
  WorkerPool* refusers_ = nullptr;
  std::atomic<bool> stopping_{false};
  int wake_;  // an eventfd: stop() wakes the accept loop at once
  std::mutex watchMutex_;
  std::condition_variable watchEnded_;
};

}  // namespace oravel::service
