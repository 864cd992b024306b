/*
 * Builds the handlers Router registers on the cpp-httplib server. wrap puts range removal, the
 * body-received signal and the fault mode ahead of each route's handler. For POST and PUT,
 * cappedBody reads the body first, within the limit, and only then calls that wrapped handler.
 * withoutLibraryRanges, regexEscape and answerJson are small helpers the routes share.
 */
#include "service/server/core/router.h"

#include "service/server/core/connection_guard.h"

namespace oravel::service {

httplib::Server::Handler Router::wrap(Handler handler) {
  // The router only registers: the handlers outlive it, so they hold the fault mode itself.
  return [faults = faults_, handler = std::move(handler)](const httplib::Request& request,
                                                          httplib::Response& response) {
    withoutLibraryRanges(request);
    ConnectionGuard::bodyReceived();
    BodyFaults body;
    // When the fault mode returns true it has answered the request itself, and the route never
    // runs.
    if (faults != nullptr && faults->apply(request, response, body)) return;
    handler(request, response, body);
  };
}

void Router::get(const std::string& pattern, Handler handler) { server_.Get(pattern, wrap(std::move(handler))); }

void Router::post(const std::string& pattern, Handler handler) { server_.Post(pattern, withBody(std::move(handler))); }

void Router::put(const std::string& pattern, Handler handler) { server_.Put(pattern, withBody(std::move(handler))); }

httplib::Server::HandlerWithContentReader Router::withBody(Handler handler) {
  return cappedBody(wrap(std::move(handler)), bodyLimit_);
}

httplib::Server::HandlerWithContentReader cappedBody(httplib::Server::Handler handler, std::size_t limit) {
  return [limit, handle = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
    std::string body;
    bool tooLong = false;
    const bool read = reader([&](const char* data, std::size_t length) {
      // Written as a subtraction so no sum can overflow, since body.size() never exceeds limit;
      // with limit 2097152 and 2097000 bytes held, a 200-byte block is refused because 200 > 152.
      if (length > limit - body.size()) {
        tooLong = true;
        return false;  // stops reading: the rest is never taken in
      }
      body.append(data, length);
      ConnectionGuard::bodyProgress(body.size());
      return true;
    });
    ConnectionGuard::bodyReceived();
    // Checked first, so the oversized case is answered here whatever the reader reports.
    if (tooLong) {
      // This path answers without going through wrap, so ranges are cleared here too.
      withoutLibraryRanges(request);
      answerJson(response, 413, {{"error", "corps de requête trop volumineux"}});
      return;
    }
    if (!read) return;  // the library answers a broken body itself
    // The accepted body is moved into the request for the wrapped handler to read.
    const_cast<httplib::Request&>(request).body = std::move(body);
    handle(request, response);
  };
}

void withoutLibraryRanges(const httplib::Request& request) {
  // The server object owns a non-const Request; only the handlers see it as const.
  const_cast<httplib::Request&>(request).ranges.clear();
}

std::string regexEscape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // Each listed metacharacter gets a backslash in front of it: "a.b" becomes "a\.b".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void answerJson(httplib::Response& response, int status, const nlohmann::json& document) {
  response.status = status;
  // no-store keeps these answers out of any cache.
  response.set_header("Cache-Control", "no-store");
  response.set_content(document.dump() + "\n", "application/json");
}

}  // namespace oravel::service
