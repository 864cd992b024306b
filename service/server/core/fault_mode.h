#pragma once
// The test fault mode: faults switched per request path while the service runs, and a log of
// every request. Exists only when the service is started with --enable-faults.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace oravel::service {

// What a file answer must do wrong for one request.
struct BodyFaults {
  bool ignoreRange = false;        // 200 with the whole body whatever the Range
  bool wrongContentRange = false;  // 206 with a Content-Range that does not match the request
  std::string contentRange;        // the wrong Content-Range to send; empty: one off by a byte
  std::optional<std::uint64_t> cutAfter;  // close the connection after this many body bytes
  std::uint64_t extraBytes = 0;    // bytes sent after the object's last byte
  std::uint64_t bytesPerSecond = 0;  // the body is sent no faster than this; 0: at once
};

struct Fault {
  std::string kind;  // status, ignoreRange, wrongContentRange, cut, extra, stall, throttle
  int status = 0;
  std::string location;
  std::uint64_t bytes = 0;
  std::uint64_t milliseconds = 0;
  std::uint64_t bytesPerSecond = 0;
  std::string contentRange;
  std::optional<std::uint64_t> times;  // applies to this many requests only; empty: to every one

  // Throws std::invalid_argument naming what is wrong with the description.
  static Fault fromJson(const nlohmann::json& description);
};

class FaultMode {
 public:
  // Adds POST/DELETE "/_test/faults" and GET/DELETE "/_test/requests".
  void install(httplib::Server& server);
  // Logs a request as soon as its head is in (the service's pre-routing step calls it).
  void record(const httplib::Request& request);

  // Applies the faults of the request's path: stalls, then answers a chosen status (returns
  // true: the response is complete) or fills `body` with what a file answer must do wrong.
  bool apply(const httplib::Request& request, httplib::Response& response, BodyFaults& body);

  void setFaults(const nlohmann::json& descriptions);  // one object or an array of them
  void clearFaults();

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Fault>> faults_;
  nlohmann::json requests_ = nlohmann::json::array();
};

}  // namespace oravel::service
