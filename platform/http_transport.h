#pragma once
// One HTTP(S) exchange: libcurl here, WinHTTP on Windows. The transport carries bytes and enforces
// the limits it is given; the rules that are the system's own (which headers go out, the user
// agent, the deadlines and rates, the Range/Content-Range rule, size caps, redirects never
// followed) are decided above it, in engine/updates/http_policy.h and the callers, so that every
// transport keeps them.
//
// Whatever the request says, a transport: speaks http and https only; verifies the TLS peer and its
// host name against the system's trust store (plus `extraAuthorities` when given); takes the proxy
// from the environment; sends a body at once, never after an interim answer; never raises a signal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oravel::platform {

struct HttpProgress {
  std::uint64_t expected = 0;  // the body's announced size; 0 when unknown
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

struct HttpRequest {
  std::string method = "GET";       // `payload` is sent for every other method
  std::string url;                  // an absolute http or https address
  std::vector<std::string> headers;  // "Name: value" lines
  std::string_view payload;  // the body sent; it must outlive the exchange
  std::string userAgent;
  bool followRedirects = false;
  std::filesystem::path extraAuthorities;  // a file of certificate authorities trusted besides the system's

  std::chrono::milliseconds connectTimeout{0};  // name resolution, connection and TLS; 0: the transport's own
  std::chrono::milliseconds deadline{0};        // the whole exchange; 0: none
  // Abandoned when fewer than `lowSpeedBytes` per second move during `lowSpeedTime` (0: no such limit).
  std::uint64_t lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
  std::size_t bodyBlock = 0;  // the largest block handed to `body`; 0: the transport's own
  // Keeps the connection of this thread open for its next request to the same server.
  bool reuseConnection = false;

  // Each returns false to abandon the exchange (its result is then `aborted`).
  // Every line of every response head as received: status lines, header lines and the blank line
  // that ends a head (interim heads included).
  std::function<bool(std::string_view line)> headerLine;
  // Each block of the final answer's body, with that answer's status.
  std::function<bool(std::int32_t status, std::string_view block)> body;
  // With each block and about once a second while nothing moves.
  std::function<bool(const HttpProgress& progress)> progress;
};

enum class HttpOutcome {
  done,        // an answer came whole, whatever its status
  aborted,     // a handler asked to stop
  badAddress,  // the URL is not an absolute http or https address with a host
  failed,      // no connection, a limit passed, the exchange broken off
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::failed;
  std::int32_t status = 0;  // of the final answer, when one began
};

// Whether the transport accepts `url`: an absolute http or https address with a host.
bool httpAddress(const std::string& url);

// False when the transport cannot start at all in this process.
bool httpAvailable();

HttpResult performHttp(const HttpRequest& request);

}  // namespace oravel::platform
