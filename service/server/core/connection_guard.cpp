#include "service/server/core/connection_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/server/core/worker_pool.h"

namespace oravel::service {
namespace {

// cpp-httplib serves an accepted socket through a private member function; an explicit
// instantiation may name it (access is not checked there), which hands its address to this file.
using ServeSocket = bool (httplib::Server::*)(socket_t);
ServeSocket serveSocketMember();
template <ServeSocket Member>
struct ExposeServeSocket {
  friend ServeSocket serveSocketMember() { return Member; }
};
template struct ExposeServeSocket<&httplib::Server::process_and_close_socket>;

thread_local std::atomic<bool>* currentHeadReceived = nullptr;

std::string addressOf(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

struct ConnectionGuard::Connection {
  int kept = -1;    // our own descriptor of the socket: its number cannot be reused while we hold it
  int served = -1;  // the duplicate the library serves and closes
  std::string address;
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  std::atomic<bool> headReceived{false};
};

ConnectionGuard::ConnectionGuard(httplib::Server& server, ConnectionLimits limits)
    : server_(server), limits_(limits), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
  server_.set_keep_alive_max_count(1);  // each connection's head is held to the deadline once
}

void ConnectionGuard::headReceived() {
  if (currentHeadReceived) *currentHeadReceived = true;
}

void ConnectionGuard::stop() {
  {
    std::lock_guard lock(watchMutex_);
    stopping_ = true;
  }
  watchEnded_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);  // wakes the accept loop
}

ConnectionGuard::~ConnectionGuard() { ::close(wake_); }

void ConnectionGuard::run(std::shared_ptr<Connection> connection) {
  currentHeadReceived = &connection->headReceived;
  (server_.*serveSocketMember())(connection->served);  // closes `served`
  currentHeadReceived = nullptr;
  std::lock_guard lock(mutex_);
  open_.erase(connection->kept);
  if (--perAddress_[connection->address] == 0) perAddress_.erase(connection->address);
  ::close(connection->kept);
}

void ConnectionGuard::watch() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [descriptor, connection] : open_) {
    if (!connection->headReceived && now - connection->accepted > limits_.headDeadline) {
      ::shutdown(descriptor, SHUT_RDWR);  // the worker's read fails and the library closes it
    }
  }
}

bool ConnectionGuard::serve(int listener) {
  WorkerPool workers(limits_.total);
  std::thread watcher([this] {
    std::unique_lock lock(watchMutex_);
    while (!watchEnded_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_.load(); })) {
      watch();
    }
  });
  bool asked = false;
  for (;;) {
    pollfd entries[] = {{listener, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (stopping_) {
      asked = true;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
    // Any event of the listener, an error included, goes to accept4, which ends the loop on a
    // listener that is gone: skipping all but POLLIN would spin on POLLNVAL.
    if (ready <= 0 || entries[0].revents == 0) continue;
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) break;
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->kept = socket;
    connection->address = addressOf(socket);
    {
      std::lock_guard lock(mutex_);
      if (open_.size() >= limits_.total || perAddress_[connection->address] >= limits_.perAddress) {
        if (perAddress_[connection->address] == 0) perAddress_.erase(connection->address);
        ::close(socket);  // refused at once: a closed connection costs the service nothing
        continue;
      }
      connection->served = ::dup(socket);
      if (connection->served < 0) {
        ::close(socket);
        continue;
      }
      // The library waits on reads and writes this long each time; the head deadline bounds the total.
      timeval timeout{5, 0};
      ::setsockopt(connection->served, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(connection->served, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      open_[socket] = connection;
      ++perAddress_[connection->address];
    }
    workers.enqueue([this, connection] { run(connection); });
  }
  if (!stopping_) stop();  // ends the watcher
  watcher.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [descriptor, connection] : open_) ::shutdown(descriptor, SHUT_RDWR);
  }
  return asked;  // after the workers, joined by their pool's destructor
}

}  // namespace oravel::service
