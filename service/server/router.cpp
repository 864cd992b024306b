#include "service/server/router.h"

namespace oravel::service {

httplib::Server::Handler Router::wrap(Handler handler) {
  // The router only registers: the handlers outlive it, so they hold the fault mode itself.
  return [faults = faults_, handler = std::move(handler)](const httplib::Request& request,
                                                          httplib::Response& response) {
    withoutLibraryRanges(request);
    BodyFaults body;
    if (faults != nullptr && faults->apply(request, response, body)) return;
    handler(request, response, body);
  };
}

void Router::get(const std::string& pattern, Handler handler) { server_.Get(pattern, wrap(std::move(handler))); }

void Router::post(const std::string& pattern, Handler handler) { server_.Post(pattern, wrap(std::move(handler))); }

void withoutLibraryRanges(const httplib::Request& request) {
  // The server object owns a non-const Request; only the handlers see it as const.
  const_cast<httplib::Request&>(request).ranges.clear();
}

std::string regexEscape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void answerJson(httplib::Response& response, int status, const nlohmann::json& document) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(document.dump() + "\n", "application/json");
}

}  // namespace oravel::service
