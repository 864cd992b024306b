#include "service/server/accounts/web_session.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "service/server/accounts/account_crypto.h"

namespace oravel::service {

WebSessions::WebSessions(std::string cookiePath, bool secure, std::size_t maxSessions, std::chrono::seconds idle)
    : cookiePath_(std::move(cookiePath)), secure_(secure), maxSessions_(std::max<std::size_t>(maxSessions, 1)),
      idle_(idle) {}

std::string WebSessions::cookieOf(const httplib::Request& request) const {
  // "Cookie: a=1; quarrion_web=…": the first cookie of that name counts.
  const std::string header = request.get_header_value("Cookie");
  const std::string wanted = std::string(cookieName) + "=";
  std::size_t start = 0;
  while (start < header.size()) {
    while (start < header.size() && (header[start] == ' ' || header[start] == ';')) ++start;
    const std::size_t end = std::min(header.find(';', start), header.size());
    const std::string_view pair(header.data() + start, end - start);
    if (pair.starts_with(wanted)) return std::string(pair.substr(wanted.size()));
    start = end;
  }
  return {};
}

WebVisit WebSessions::open(httplib::Response& response, const std::string& accountId) {
  const auto now = Clock::now();
  if (sessions_.size() >= maxSessions_) {
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.lastUse + idle_ <= now; });
    if (sessions_.size() >= maxSessions_) {
      sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
        return a.second.lastUse < b.second.lastUse;
      }));
    }
  }
  WebVisit visit{randomToken(32), randomToken(32), accountId};
  sessions_[visit.id] = Entry{visit, now};
  std::string cookie = std::string(cookieName) + "=" + visit.id + "; Path=" + cookiePath_ + "; HttpOnly; SameSite=Strict";
  if (secure_) cookie += "; Secure";
  response.set_header("Set-Cookie", cookie);
  return visit;
}

WebVisit WebSessions::visit(const httplib::Request& request, httplib::Response& response) {
  const std::string id = cookieOf(request);
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  const auto now = Clock::now();
  if (found != sessions_.end() && found->second.lastUse + idle_ > now) {
    found->second.lastUse = now;
    return found->second.visit;
  }
  if (found != sessions_.end()) sessions_.erase(found);
  return open(response, "");
}

bool WebSessions::formHolds(const httplib::Request& request, std::string_view token) {
  const std::string id = cookieOf(request);
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second.lastUse + idle_ <= Clock::now()) return false;
  const std::string& expected = found->second.visit.csrf;
  return token.size() == expected.size() && CRYPTO_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

WebVisit WebSessions::restart(const httplib::Request& request, httplib::Response& response,
                              const std::string& accountId) {
  const std::string id = cookieOf(request);
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
  return open(response, accountId);
}

}  // namespace oravel::service
