#pragma once
// For tests of an HTTP client, on every system: a loopback server that serves one connection at a
// time with the same scripted answer (bytes and pauses), so that a test can send a head, drip a
// body or stay silent. Header-only: the test support of every build can use it.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oravel::testing {

namespace loopback {
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket noSocket = INVALID_SOCKET;
constexpr int sendFlags = 0;
inline void closeSocket(Socket socket) { closesocket(socket); }
struct Sockets {
  Sockets() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
#else
using Socket = int;
constexpr Socket noSocket = -1;
constexpr int sendFlags = MSG_NOSIGNAL;  // a client that went away is no signal
inline void closeSocket(Socket socket) { ::close(socket); }
struct Sockets {};
#endif

}  // namespace loopback

// Serves one connection at a time: reads a request (head and Content-Length body), records it,
// plays the steps of its answer and closes. A pause lasts until the server stops at the latest.
class LoopbackServer {
 public:
  // One step of an answer: bytes to send, then a pause.
  struct Step {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };

  explicit LoopbackServer(std::vector<Step> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ == loopback::noSocket || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    // Wakes the accept with one last connection.
    const loopback::Socket wake = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    loopback::closeSocket(wake);
    thread_.join();
    loopback::closeSocket(listener_);
  }

  std::string url(const std::string& path = "/file") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const loopback::Socket connection = ::accept(listener_, nullptr, nullptr);
      if (connection == loopback::noSocket) return;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          loopback::closeSocket(connection);
          return;
        }
      }
      std::string request;
      char buffer[4096];
      std::size_t bodyAt = std::string::npos;
      std::size_t total = 0;
      for (;;) {
        const auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        if (bodyAt == std::string::npos && (bodyAt = request.find("\r\n\r\n")) != std::string::npos) {
          bodyAt += 4;
          const std::size_t length = request.find("Content-Length: ");
          total = bodyAt + (length != std::string::npos && length < bodyAt ? std::stoul(request.substr(length + 16)) : 0);
        }
        if (bodyAt != std::string::npos && request.size() >= total) break;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      for (const Step& step : answer_) {
        if (!step.bytes.empty()) {
          ::send(connection, step.bytes.data(), static_cast<int>(step.bytes.size()), loopback::sendFlags);
        }
        std::unique_lock lock(mutex_);
        if (stopped_.wait_for(lock, step.pause, [this] { return stopping_; })) break;
      }
      loopback::closeSocket(connection);
    }
  }

  loopback::Sockets sockets_;
  std::vector<Step> answer_;
  loopback::Socket listener_ = loopback::noSocket;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace oravel::testing
