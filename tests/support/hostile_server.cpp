#include "tests/support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace oravel::testing {
namespace {

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a peer that went away into an
// error instead of SIGPIPE. Returns false on any error or zero-byte send.
bool sendAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Only 200 gets "OK"; every other status gets the phrase "Status".
std::string reason(int status) { return status == 200 ? "OK" : "Status"; }

}  // namespace

HostileServer::HostileServer(Answer answer, std::map<std::string, Answer> byPath)
    : answer_(std::move(answer)), byPath_(std::move(byPath)) {
  // The pipe is made first, so each failure path below can close it.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address leaves port 0, so the system picks a free port, which getsockname then
  // reads back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved before the closes, which may change it.
    const std::string why = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    throw std::runtime_error("hostile server: " + why);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
  const char stop = 's';
  // The byte stays in the pipe, so POLLIN holds on every later poll of its read end.
  [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &stop, 1);  // wakes every poll
  acceptor_.join();
  // The acceptor has already returned, so connections_ no longer grows while these are joined.
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string HostileServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// A negative timeout makes poll wait with no limit; the result turns true once the stop byte is in
// the pipe.
bool HostileServer::waitForStop(std::chrono::milliseconds timeout) {
  pollfd entry{stopPipe_[0], POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

void HostileServer::acceptLoop() {
  for (;;) {
    pollfd entries[2] = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // After EINTR, revents stay zero from the initialiser, so the checks below fall through to
    // another poll.
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    if (entries[0].revents != 0) return;
    if ((entries[1].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // The same mutex also guards asked_.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

void HostileServer::serve(int connection) {
  // The request head, whatever it asks.
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head; any request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd entries[2] = {{stopPipe_[0], POLLIN, 0}, {connection, POLLIN, 0}};
    // A stop or a failed poll ends the connection with no answer.
    if (::poll(entries, 2, -1) < 0 || entries[0].revents != 0) return;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  ++requests_;
  // "GET <path> HTTP/1.1": a path with an answer of its own gets it.
  const std::size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  {
    const std::lock_guard lock(mutex_);
    asked_.push_back(path);
  }
  const auto own = byPath_.find(path);
  const Answer& answer = own == byPath_.end() ? answer_ : own->second;
  if (answer.silent) {
    // Holds the connection open and silent until the server stops.
    waitForStop(std::chrono::milliseconds(-1));
    return;
  }
  const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                           "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  if (!sendAll(connection, head.data(), head.size())) return;
  // A zero dripEvery sends the whole body at once.
  if (answer.dripEvery.count() == 0) {
    sendAll(connection, answer.body.data(), answer.body.size());
    return;
  }
  // With a 10-byte body and dripBytes 4, this sends 4, 4 and 2 bytes, each after a dripEvery
  // pause; a stop during any pause ends the answer.
  for (std::size_t sent = 0; sent < answer.body.size(); sent += answer.dripBytes) {
    if (waitForStop(answer.dripEvery)) return;
    const std::size_t piece = std::min(answer.dripBytes, answer.body.size() - sent);
    if (!sendAll(connection, answer.body.data() + sent, piece)) return;
  }
}

std::vector<std::string> HostileServer::asked() const {
  // Copies under the lock, since serve threads append concurrently.
  const std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace oravel::testing
