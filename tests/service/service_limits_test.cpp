// What a hostile client cannot do to the service: send a body past the limit by cutting it into
// chunks, hold every worker with connections that never finish their head or their body, or grow
// the service with endless header lines; and how the service answers when every worker is busy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/service/curl_client.h"
#include "tests/service/service_test_data.h"

namespace oravel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The service's peak memory (VmHWM), in KiB.
long peakMemoryKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(ServiceLimits, ChunkedBodiesAreRefusedAsTheyPassTheLimit) {
  TestService service(TestService::Transport::plainHttp);
  TempFolder bodies{"oravel-bodies"};
  // An event whose padding makes it `size` bytes longer, written once as a stream: building the 64 MiB
  // document in memory, escaped, for each route took most of this test's time under the sanitizers.
  const auto bodyFile = [&](const char* name, std::size_t size) {
    const std::filesystem::path file = bodies / name;
    std::ofstream out(file, std::ios::binary);
    out << R"({"kind":"launch","padding":")";
    const std::string block(1 << 20, 'p');
    for (std::size_t left = size; left > 0; left -= std::min(left, block.size()))
      out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
    out << R"(","profileHash":")" << std::string(64, 'a') << "\"}";
    EXPECT_TRUE(out.flush()) << file;
    return file;
  };
  const std::filesystem::path hugeBody = bodyFile("huge", 64u << 20);
  const std::filesystem::path smallBody = bodyFile("small", 1000);
  const auto post = [&](const std::string& path, const std::filesystem::path& body) {
    return curl(service, path,
                {"--request", "POST", "--data-binary", "@" + body.string(), "--header", "Transfer-Encoding: chunked",
                 "--header", "X-Quarrion-Crash: {\"id\":\"" + std::string(64, 'f') + "\"}"});
  };
  // The service's own routes and the fault mode's control routes alike.
  for (const char* path : {"/quarrion-desktop/telemetry/crash", "/_test/faults", "/_test/accounts", "/_test/social/act"}) {
    const long before = peakMemoryKiB(service.processId());
    const CurlAnswer huge = post(path, hugeBody);
    // The refusal may reach curl, or be lost when the service closes with the rest unread: curl then
    // fails with no status or with only the "100 Continue" that let it send the body.
    EXPECT_TRUE(huge.status == 413 || ((huge.status == 0 || huge.status == 100) && huge.exitCode != 0))
        << path << ": status " << huge.status << ", curl exit " << huge.exitCode << " " << huge.body;
    EXPECT_LT(peakMemoryKiB(service.processId()) - before, 32 * 1024) << path << ": KiB taken in by the service";

    const CurlAnswer small = post(path, smallBody);  // chunked and within the limit: served as ever
    EXPECT_NE(small.status, 413) << path << small.body;
    EXPECT_NE(small.status, 0) << path;
  }
  EXPECT_EQ(queryTelemetry(service, "SELECT crash_id FROM crashes").size(), 1u);  // only the small one
}

const std::string defaultStart = "GET /quarrion-desktop/current/linux-x64.json HTTP/1.1\r\nHost: x\r\n";

// A connection from `address` (any 127.x.y.z is this machine) that sends half a request head.
int slowClient(const std::string& origin, const char* address, const std::string& start = defaultStart) {
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(socket);
    return -1;
  }
  ::send(socket, start.data(), start.size(), MSG_NOSIGNAL);
  return socket;
}

// Whether the service closes the connection within `wait` (whatever it sends first).
bool closedByService(int socket, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[512];
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

TEST(ServiceLimits, SlowClientsNeitherHoldTheWorkersNorStayForEver) {
  TestService service(TestService::Transport::plainHttp);
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) slow.push_back(slowClient(service.origin(), "127.0.0.2"));
  for (const int socket : slow) ASSERT_GE(socket, 0);
  std::this_thread::sleep_for(300ms);

  // One address may hold 16 connections: the others are closed at once.
  int refused = 0;
  for (const int socket : slow) refused += closedByService(socket, 100ms) ? 1 : 0;
  EXPECT_EQ(refused, 4);

  // Another client is served as ever.
  const auto start = Clock::now();
  const CurlAnswer normal = curl(service, "/quarrion-desktop/telemetry/event",
                                 {"--request", "POST", "--data-binary",
                                  json{{"kind", "launch"}, {"profileHash", std::string(64, 'a')}}.dump(),
                                  "--header", "Content-Type: application/json", "--max-time", "8"});
  EXPECT_EQ(normal.status, 200) << normal.body;
  EXPECT_LT(Clock::now() - start, 5s);

  // Heads that keep coming a byte a second (each read well within the library's own wait) are
  // cut once their deadline has passed.
  const auto started = Clock::now();
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping && Clock::now() - started < 20s) {
      for (const int socket : slow) ::send(socket, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(1s);
    }
  });
  int cut = 0;
  for (const int socket : slow) cut += closedByService(socket, 20s) ? 1 : 0;
  dripping = false;
  drip.join();
  EXPECT_EQ(cut, 20);
  EXPECT_GE(Clock::now() - started, 4s);  // by the deadline (10 s after they came), not at once
  for (const int socket : slow) ::close(socket);
}

// Everything the service sends until it closes the connection or `wait` passes.
std::string readAnswer(int socket, std::chrono::milliseconds wait) {
  std::string answer;
  const auto end = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return answer;
    char buffer[4096];
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return answer;
    if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(ServiceLimits, TelemetryIsLimitedPerClientAddress) {
  TestService service(TestService::Transport::plainHttp);
  const auto crash = [&](const char* address, int i) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", i);
    return curl(service, "/quarrion-desktop/telemetry/crash",
                {"--interface", address, "--request", "POST", "--data-binary", "MDMP", "--header",
                 "Content-Type: application/octet-stream", "--header",
                 std::string("X-Quarrion-Crash: {\"id\":\"") + id + "\"}"})
        .status;
  };
  for (int i = 0; i < 30; ++i) ASSERT_EQ(crash("127.0.0.9", i), 200) << i;
  EXPECT_EQ(crash("127.0.0.9", 30), 429);
  EXPECT_EQ(crash("127.0.0.10", 31), 200);  // another address is not held back
  // Profiles under made-up installations: a few an hour from one address.
  int stored = 0;
  for (int i = 0; i < 60; ++i) {
    const json profile = {{"hash", "installation-" + std::to_string(i)}, {"profile", {{"gpu", "x"}}}};
    stored += curl(service, "/quarrion-desktop/telemetry/profile",
                   {"--interface", "127.0.0.11", "--request", "POST", "--data-binary", profile.dump(), "--header",
                    "Content-Type: application/json"})
                          .status == 200
                  ? 1
                  : 0;
  }
  EXPECT_EQ(stored, 50);
}

TEST(ServiceLimits, SlowBodiesAreCutOnceTheyFallBelowTheMinimumRate) {
  TestService service(TestService::Transport::plainHttp);
  // Heads complete at once, bodies that then come a byte a second, from 4 addresses: 64
  // connections, every worker of the service.
  const std::string start =
      "POST /quarrion-desktop/telemetry/event HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000\r\n\r\n{";
  std::vector<int> slow;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 16; ++i) slow.push_back(slowClient(service.origin(), address, start));
  }
  for (const int socket : slow) ASSERT_GE(socket, 0);
  const auto started = Clock::now();
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping && Clock::now() - started < 40s) {
      for (const int socket : slow) ::send(socket, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(1s);
    }
  });
  int cut = 0;
  for (const int socket : slow) cut += closedByService(socket, 30s) ? 1 : 0;
  const auto took = Clock::now() - started;
  dripping = false;
  drip.join();
  EXPECT_EQ(cut, 64);
  EXPECT_GE(took, 9s);  // after the body's grace time, not at once
  EXPECT_LT(took, 20s);
  for (const int socket : slow) ::close(socket);
  const CurlAnswer normal = curl(service, "/quarrion-desktop/current/linux-x64.json", {"--max-time", "5"});
  EXPECT_NE(normal.status, 0);
}

TEST(ServiceLimits, HeadsPastTheHeaderCapsAreRefusedWith431) {
  TestService service(TestService::Transport::plainHttp);
  struct Case {
    const char* name;
    int lines;
    std::size_t lineBytes;
  };
  for (const Case& tested : {Case{"too many lines", 150, 20}, Case{"too many bytes", 40, 4000},
                             Case{"a flood of lines", 200000, 40}}) {
    const long before = peakMemoryKiB(service.processId());
    const int socket = slowClient(service.origin(), "127.0.0.6");
    ASSERT_GE(socket, 0) << tested.name;
    std::thread send([&] {
      std::string block;
      for (int i = 0; i < tested.lines; ++i) {
        std::string line = "X-Filler-" + std::to_string(i) + ": ";
        line.resize(tested.lineBytes, 'v');
        block += line + "\r\n";
        if (block.size() > 65536 || i + 1 == tested.lines) {
          if (::send(socket, block.data(), block.size(), MSG_NOSIGNAL) < 0) return;  // the service stopped reading
          block.clear();
        }
      }
      ::send(socket, "\r\n", 2, MSG_NOSIGNAL);
    });
    const std::string answer = readAnswer(socket, 15s);
    send.join();
    ::close(socket);
    // Answered whether the service read the whole head before seeing it too large or cut it while
    // the bytes kept coming.
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << tested.name << ": " << answer.substr(0, 200);
    EXPECT_LT(peakMemoryKiB(service.processId()) - before, 16 * 1024) << tested.name << ": KiB taken in";
  }
  // Ordinary heads pass.
  const CurlAnswer normal = curl(service, "/quarrion-desktop/current/linux-x64.json",
                                 {"--header", "X-Some: " + std::string(2000, 'a')});
  EXPECT_EQ(normal.status, 404) << normal.body;
}

TEST(ServiceLimits, ConnectionsAreKeptAliveAndTheListenQueueIsLong) {
  TestService service(TestService::Transport::plainHttp);
  const int socket = slowClient(service.origin(), "127.0.0.7", "");
  ASSERT_GE(socket, 0);
  const std::string request = "GET /quarrion-desktop/current/linux-x64.json HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::send(socket, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size())) << i;
    std::string answer;
    const auto end = Clock::now() + 5s;
    while (answer.find("\r\n\r\n") == std::string::npos || answer.find('}') == std::string::npos) {
      const std::string more = readAnswer(socket, 200ms);
      answer += more;
      if (Clock::now() > end) break;
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << i << ": " << answer;
  }
  ::close(socket);

  const std::string port = service.origin().substr(service.origin().rfind(':') + 1);
  FILE* listing = ::popen(("ss -ltnH 'sport = :" + port + "'").c_str(), "r");
  ASSERT_NE(listing, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, listing) != nullptr;
  ::pclose(listing);
  ASSERT_TRUE(read);
  // "LISTEN 0 511 127.0.0.1:PORT ...": the third column is the queue's length.
  std::istringstream columns(line);
  std::string state, queued, backlog;
  columns >> state >> queued >> backlog;
  EXPECT_EQ(backlog, "511") << line;
}

TEST(ServiceLimits, AnOverloadIsAnsweredWith503AndRetryAfter) {
  TestService service(TestService::Transport::plainHttp);
  std::vector<int> slow;  // 64 heads that never end hold every worker
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 16; ++i) slow.push_back(slowClient(service.origin(), address));
  }
  for (const int socket : slow) ASSERT_GE(socket, 0);
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  const CurlAnswer refused = curl(service, "/quarrion-desktop/current/linux-x64.json", {"--max-time", "8"});
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.header("retry-after"), "2");
  EXPECT_LT(Clock::now() - start, 5s);
  for (const int socket : slow) ::close(socket);
  // Once they are gone, requests are served again.
  std::this_thread::sleep_for(300ms);
  const CurlAnswer served = curl(service, "/quarrion-desktop/current/linux-x64.json", {"--max-time", "8"});
  EXPECT_EQ(served.status, 404);
}

}  // namespace
}  // namespace oravel::testing
