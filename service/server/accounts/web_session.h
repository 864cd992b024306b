#pragma once
// Browser sessions of the account web pages: a random identifier in an HttpOnly, SameSite=Strict
// cookie (Secure over TLS), the account signed in (if any) and the token every form must carry
// back, bound to that session. Signing in or out gives the browser a new identifier, so that one
// set before signing in is worth nothing after.
// Only signed-in sessions are kept (for an hour without use, the table bounded; in the account
// store when one is given, so that every service process on it knows them, else in memory): a
// signed-out visit stores nothing, its form token being a keyed hash of its identifier, so that
// no number of anonymous visits can push a signed-in browser out. A stored session keeps only a
// hash of its identifier and its account; its form token is a keyed hash too. The key is shared
// by every process on one data folder. Safe from several request threads at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace oravel::service {

struct WebVisit {
  std::string id;         // the cookie value
  std::string csrf;       // the token the session's forms carry
  std::string accountId;  // empty until signed in
};

// Where signed-in browser sessions are kept when several processes share them. Times are
// wall-clock milliseconds; `idHash` is the SHA-256 of the cookie value.
class WebSessionStore {
 public:
  enum class Found { none, live, ended };
  virtual ~WebSessionStore() = default;
  // Whether a session has that id: live ones (used within `idleMs`) are touched and give their
  // account; ended ones are deleted.
  virtual Found useWebSession(const std::string& idHash, std::int64_t nowMs, std::int64_t idleMs,
                              std::string& accountId) = 0;
  // Keeps a new session; past `maxSessions`, idle ones go, then the one used least recently.
  virtual void addWebSession(const std::string& idHash, const std::string& accountId, std::int64_t nowMs,
                             std::int64_t idleMs, std::size_t maxSessions) = 0;
  virtual void endWebSession(const std::string& idHash) = 0;
  virtual std::size_t webSessionCount() = 0;
};

class WebSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr const char* cookieName = "quarrion_web";

  // `key`: the secret behind the form tokens of signed-out visits (32 bytes or more).
  WebSessions(std::string cookiePath, bool secure, std::string key, std::size_t maxSessions = 10000,
              std::chrono::seconds idle = std::chrono::hours(1));

  // The browser's signed-in session, or else its signed-out visit (a new one, whose cookie is set
  // on `response`, when it has none).
  WebVisit visit(const httplib::Request& request, httplib::Response& response);
  // Whether `token` is the CSRF token of the browser's live session or of its signed-out visit.
  bool formHolds(const httplib::Request& request, std::string_view token);
  // Replaces the browser's session with a new one signed in to `accountId` (or signed out when empty).
  // Past the table's bound, the signed-in session used least recently ends.
  WebVisit restart(const httplib::Request& request, httplib::Response& response, const std::string& accountId);

  std::size_t stored();  // signed-in sessions kept

  // From now on signed-in sessions are kept in `store` (which must outlive this object).
  void keepIn(WebSessionStore& store) { store_ = &store; }

 private:
  std::string cookieOf(const httplib::Request& request) const;
  WebVisit open(httplib::Response& response, const std::string& accountId);  // called with the mutex held
  WebVisit anonymous(const std::string& id) const;
  WebVisit signedIn(const std::string& id, const std::string& accountId) const;
  std::int64_t idleMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(idle_).count(); }
  std::string formToken(const std::string& purpose, const std::string& id) const;
  void setCookie(httplib::Response& response, const std::string& id) const;

  struct Entry {
    WebVisit visit;
    Clock::time_point lastUse;
  };
  const std::string cookiePath_;
  const bool secure_;
  const std::size_t maxSessions_;
  const std::chrono::seconds idle_;
  const std::string key_;
  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
  WebSessionStore* store_ = nullptr;
};

}  // namespace oravel::service
