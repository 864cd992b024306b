#pragma once
// Browser sessions of the account web pages, kept in memory: a random identifier in an HttpOnly,
// SameSite=Strict cookie (Secure over TLS), the account signed in (if any) and the token every
// form must carry back, bound to that session. Signing in or out gives the browser a new
// identifier, so that one set before signing in is worth nothing after. Sessions end after an
// hour without use; the table is bounded. Safe from several request threads at once.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

namespace oravel::service {

struct WebVisit {
  std::string id;         // the cookie value
  std::string csrf;       // the token the session's forms carry
  std::string accountId;  // empty until signed in
};

class WebSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr const char* cookieName = "quarrion_web";

  WebSessions(std::string cookiePath, bool secure, std::size_t maxSessions = 10000,
              std::chrono::seconds idle = std::chrono::hours(1));

  // The browser's session, or a new signed-out one whose cookie is set on `response`.
  WebVisit visit(const httplib::Request& request, httplib::Response& response);
  // Whether `token` is the CSRF token of the browser's live session.
  bool formHolds(const httplib::Request& request, std::string_view token);
  // Replaces the browser's session with a new one signed in to `accountId` (or signed out when empty).
  WebVisit restart(const httplib::Request& request, httplib::Response& response, const std::string& accountId);

 private:
  std::string cookieOf(const httplib::Request& request) const;
  WebVisit open(httplib::Response& response, const std::string& accountId);  // called with the mutex held

  struct Entry {
    WebVisit visit;
    Clock::time_point lastUse;
  };
  const std::string cookiePath_;
  const bool secure_;
  const std::size_t maxSessions_;
  const std::chrono::seconds idle_;
  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
};

}  // namespace oravel::service
