#pragma once
// Registers a route family's handlers on the server, putting the fault mode (when enabled)
// in front of each of them.
#include <functional>
#include <string>

#include <httplib.h>

#include "service/server/core/fault_mode.h"

namespace oravel::service {

// The longest request body a route takes unless it says otherwise.
inline constexpr std::size_t requestBodyLimit = 2097152;

// A POST or PUT handler that reads the body itself, block by block, and answers 413 as soon as it passes
// `limit`, chunked or not (cpp-httplib would take a chunked body of any length into memory);
// `handler` then sees the whole body in request.body. Every route with a body goes through it.
httplib::Server::HandlerWithContentReader cappedBody(httplib::Server::Handler handler,
                                                     std::size_t limit = requestBodyLimit);

class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const BodyFaults&)>;

  // Request bodies longer than `bodyLimit` are refused with 413 as they arrive, chunked or not.
  Router(httplib::Server& server, FaultMode* faults, std::size_t bodyLimit = requestBodyLimit)
      : server_(server), faults_(faults), bodyLimit_(bodyLimit) {}

  // `pattern` is a regular expression matched against the whole path.
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);

 private:
  httplib::Server::Handler wrap(Handler handler);
  httplib::Server::HandlerWithContentReader withBody(Handler handler);

  httplib::Server& server_;
  FaultMode* faults_;  // null outside fault mode
  std::size_t bodyLimit_;
};

// Ranges are answered by the routes themselves, exactly (see serveFile). The library must not
// apply its own range handling on top of an answer: it would cut error bodies and compute a
// negative length for a start past the end. Every handler calls this first.
void withoutLibraryRanges(const httplib::Request& request);

// `text` escaped for use inside a regular expression.
std::string regexEscape(const std::string& text);

// A JSON answer with sorted keys.
void answerJson(httplib::Response& response, int status, const nlohmann::json& document);

}  // namespace oravel::service
