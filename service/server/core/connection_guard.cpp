#include "service/server/core/connection_guard.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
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
#include <string>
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

// The library serves a socket's requests only while the server's own listening socket is set; the
// refusal server is never bound, so it is given the service's.
using ListeningSocket = std::atomic<socket_t> httplib::Server::*;
ListeningSocket listeningSocketMember();
template <ListeningSocket Member>
struct ExposeListeningSocket {
  friend ListeningSocket listeningSocketMember() { return Member; }
};
template struct ExposeListeningSocket<&httplib::Server::svr_sock_>;

// The TLS handshake comes before the first head: its bytes are allowed on top of the head's.
constexpr std::uint64_t handshakeAllowance = 16384;

using Clock = std::chrono::steady_clock;

std::int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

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

// Bytes received on the connection so far (0 when the system cannot tell, as for a Unix socket).
std::uint64_t bytesReceived(int socket) {
  // tcpi_bytes_received of the kernel's struct tcp_info (linux/tcp.h, a stable layout), which the
  // C library's own copy of the structure stops short of.
  constexpr std::size_t offset = 128;
  unsigned char info[256] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, info, &length) != 0 || length < offset + sizeof(std::uint64_t)) return 0;
  std::uint64_t received = 0;
  std::memcpy(&received, info + offset, sizeof received);
  return received;
}

enum class Phase { queued, head, body, route };

// The answer to a head cut at the byte cap, written by the watcher itself: the library, its read
// ended mid-head, takes the connection for one its client closed and would answer nothing.
void answerHeadTooLarge(int socket) {
  static const std::string answer = [] {
    const std::string body = "{\"error\":\"en-têtes de requête trop volumineux\"}";
    return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }();
  // A few hundred bytes while the library is still reading the head, so nothing of its own is being
  // written: the socket's buffer takes them at once.
  [[maybe_unused]] const ssize_t sent = ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct ConnectionGuard::Connection {
  int kept = -1;    // our own descriptor of the socket: its number cannot be reused while we hold it
  int served = -1;  // the duplicate the library serves and closes
  std::string address;
  const ConnectionLimits* limits = nullptr;
  std::atomic<Phase> phase{Phase::queued};
  std::atomic<std::int64_t> phaseStart{ticks(Clock::now())};
  std::atomic<std::uint64_t> bytesAtPhaseStart{0};
  std::atomic<std::size_t> bodyBytes{0};
  std::atomic<bool> headTooLarge{false};
  std::atomic<bool> idleBetweenRequests{false};  // kept alive, waiting for its next request

  void enter(Phase next) {
    phaseStart = ticks(Clock::now());
    phase = next;
  }
};

namespace {
thread_local ConnectionGuard::Connection* current = nullptr;
}  // namespace

ConnectionGuard::ConnectionGuard(httplib::Server& server, httplib::Server& refusal, ConnectionLimits limits)
    : server_(server), refusal_(refusal), limits_(limits), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
  server_.set_keep_alive_max_count(limits_.keepAliveRequests);
  server_.set_keep_alive_timeout(limits_.keepAliveSeconds);
  server_.set_logger([](const httplib::Request&, const httplib::Response&) { requestFinished(); });
  refusal_.set_keep_alive_max_count(1);
  refusal_.set_pre_routing_handler([limits = limits_](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_header("Retry-After", std::to_string(limits.retryAfterSeconds));
    response.set_header("Cache-Control", "no-store");
    response.set_content("{\"error\":\"service surchargé, réessayez plus tard\"}\n", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
}

bool ConnectionGuard::headReceived(const httplib::Request& request) {
  Connection* connection = current;
  if (connection != nullptr) {
    connection->idleBetweenRequests = false;
    connection->bodyBytes = 0;
  }
  std::size_t bytes = request.method.size() + request.target.size() + 12;
  for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
  const ConnectionLimits defaults;
  const ConnectionLimits& limits = connection != nullptr ? *connection->limits : defaults;
  if (request.headers.size() > limits.headerCount || bytes > limits.headBytes) {
    if (connection != nullptr) connection->enter(Phase::route);
    return false;
  }
  const bool body = request.get_header_value<std::uint64_t>("Content-Length") > 0 ||
                    request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  if (connection != nullptr) connection->enter(body ? Phase::body : Phase::route);
  return true;
}

void ConnectionGuard::bodyProgress(std::size_t bytes) {
  if (current != nullptr) current->bodyBytes = bytes;
}

void ConnectionGuard::bodyReceived() {
  if (current != nullptr && current->phase == Phase::body) current->enter(Phase::route);
}

void ConnectionGuard::requestFinished() {
  Connection* connection = current;
  if (connection == nullptr) return;
  connection->bytesAtPhaseStart = bytesReceived(connection->kept);
  connection->headTooLarge = false;
  connection->idleBetweenRequests = true;
  connection->enter(Phase::head);
}

bool ConnectionGuard::headTooLarge() { return current != nullptr && current->headTooLarge; }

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

void ConnectionGuard::release(const Connection& connection) {
  std::lock_guard lock(mutex_);
  open_.erase(connection.kept);
  if (--perAddress_[connection.address] == 0) perAddress_.erase(connection.address);
  ::close(connection.kept);
}

void ConnectionGuard::run(std::shared_ptr<Connection> connection, httplib::Server& server) {
  current = connection.get();
  connection->bytesAtPhaseStart = 0;
  connection->enter(Phase::head);
  (server.*serveSocketMember())(connection->served);  // closes `served`
  current = nullptr;
  release(*connection);
}

void ConnectionGuard::watch() {
  std::lock_guard lock(mutex_);
  const auto now = ticks(Clock::now());
  const auto past = [&](const Connection& connection, std::chrono::milliseconds limit) {
    return now - connection.phaseStart > std::chrono::duration_cast<Clock::duration>(limit).count();
  };
  while (!waiting_.empty() && past(*waiting_.front(), limits_.queueWait)) {
    if (!refuse(waiting_.front())) drop(waiting_.front());
    waiting_.pop_front();
  }
  for (const auto& [descriptor, connection] : open_) {
    switch (connection->phase.load()) {
      case Phase::queued:
        break;
      case Phase::head: {
        if (past(*connection, limits_.headDeadline) || (!waiting_.empty() && connection->idleBetweenRequests)) {
          ::shutdown(descriptor, SHUT_RDWR);  // the worker's read fails and the library closes it
          break;
        }
        const std::uint64_t received = bytesReceived(descriptor) - connection->bytesAtPhaseStart;
        if (!connection->headTooLarge && received > limits_.headBytes + handshakeAllowance) {
          // The client gets its 431 from here, then the library's read of the head ends and its own
          // answer finds the connection shut.
          connection->headTooLarge = true;
          answerHeadTooLarge(descriptor);
          ::shutdown(descriptor, SHUT_RDWR);
        }
        break;
      }
      case Phase::body: {
        const double seconds =
            std::chrono::duration<double>(Clock::duration(now - connection->phaseStart.load())).count();
        const bool tooSlow = past(*connection, limits_.bodyGrace) &&
                             static_cast<double>(connection->bodyBytes) < seconds * static_cast<double>(limits_.bodyMinRate);
        if (tooSlow || past(*connection, limits_.bodyDeadline)) ::shutdown(descriptor, SHUT_RDWR);
        break;
      }
      case Phase::route:
        break;
    }
  }
}

void ConnectionGuard::work(std::shared_ptr<Connection> connection) {
  for (;;) {
    run(connection, server_);
    std::lock_guard lock(mutex_);
    if (waiting_.empty() || stopping_) {
      --serving_;
      return;
    }
    connection = std::move(waiting_.front());  // the next waiting connection takes this worker
    waiting_.pop_front();
  }
}

bool ConnectionGuard::refuse(std::shared_ptr<Connection> connection) {
  if (refusing_ >= limits_.waiting || refusers_ == nullptr) return false;
  ++refusing_;
  refusers_->enqueue([this, connection] {
    run(connection, refusal_);
    std::lock_guard lock(mutex_);
    --refusing_;
  });
  return true;
}

void ConnectionGuard::drop(const std::shared_ptr<Connection>& connection) {
  ::close(connection->served);
  open_.erase(connection->kept);
  if (--perAddress_[connection->address] == 0) perAddress_.erase(connection->address);
  ::close(connection->kept);
}

bool ConnectionGuard::serve(int listener) {
  ::listen(listener, limits_.backlog);  // the library listens with a queue of 5
  (refusal_.*listeningSocketMember()) = listener;
  WorkerPool refusers(limits_.refusers);
  WorkerPool workers(limits_.total);
  {
    std::lock_guard lock(mutex_);
    refusers_ = &refusers;
  }
  std::thread watcher([this] {
    std::unique_lock lock(watchMutex_);
    while (!watchEnded_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_.load(); })) {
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
    connection->limits = &limits_;
    std::lock_guard lock(mutex_);
    const bool unlimited = !limits_.unlimitedAddress.empty() && connection->address == limits_.unlimitedAddress;
    if (perAddress_[connection->address] >= limits_.perAddress && !unlimited) {
      if (perAddress_[connection->address] == 0) perAddress_.erase(connection->address);
      ::close(socket);  // refused at once: a closed connection costs the service nothing
      continue;
    }
    connection->served = ::dup(socket);
    if (connection->served < 0) {
      ::close(socket);
      continue;
    }
    // The library waits on reads and writes this long each time; the deadlines bound the total.
    timeval timeout{5, 0};
    ::setsockopt(connection->served, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection->served, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    open_[socket] = connection;
    ++perAddress_[connection->address];
    if (serving_ < limits_.total) {
      ++serving_;
      workers.enqueue([this, connection] { work(connection); });
    } else if (waiting_.size() < limits_.waiting) {
      // Every worker is busy: the connection waits for one (idle kept-alive connections are
      // closed meanwhile to make room), and is answered 503 when none comes in time.
      waiting_.push_back(connection);
    } else if (!refuse(connection)) {
      drop(connection);
    }
  }
  if (!stopping_) stop();  // ends the watcher
  watcher.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& waiting : waiting_) drop(waiting);
    waiting_.clear();
    refusers_ = nullptr;
    for (const auto& [descriptor, connection] : open_) ::shutdown(descriptor, SHUT_RDWR);
  }
  return asked;  // after the workers, joined by their pool's destructor
}

}  // namespace oravel::service
