/*
 * Issues and checks the session cookie of the account pages. visit, formHolds and restart each
 * read the cookie through cookieOf, then take one of two paths. With a WebSessionStore given to
 * keepIn, signed-in sessions live there under the SHA-256 of the cookie value, timed in wall-clock
 * milliseconds. Otherwise they live in sessions_ under the mutex, timed by the steady Clock.
 * Signed-out visits are never stored: formToken recomputes their form token from the identifier,
 * and open alone makes new identifiers and cookies.
 */
#include "service/server/accounts/web_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

#include "platform/sha256.h"

#include "service/server/accounts/account_crypto.h"

namespace oravel::service {

namespace {

// A signed-out visit's identifier is 43 URL-safe Base64 characters, as randomToken(32) makes them.
bool wellFormedId(const std::string& id) {
  // Any other value, the empty one included, is never looked up in the store and gets no
  // signed-out form token; callers give such a browser a fresh identifier instead.
  return id.size() == 43 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_';
         });
}

// The store is compared across processes, so it gets wall-clock time; the in-memory table uses the
// steady Clock.
std::int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A bound of zero is raised to one, so open's eviction only runs on a non-empty table, where
// min_element has an entry to erase.
WebSessions::WebSessions(std::string cookiePath, bool secure, std::string key, std::size_t maxSessions,
                         std::chrono::seconds idle)
    : cookiePath_(std::move(cookiePath)), secure_(secure), maxSessions_(std::max<std::size_t>(maxSessions, 1)),
      idle_(idle), key_(std::move(key)) {}

std::string WebSessions::formToken(const std::string& purpose, const std::string& id) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The purpose and a newline come first, so the signed-out and signed-in tokens of one identifier
  // differ; the SHA-256 digest becomes 64 hex characters.
  const std::string input = purpose + "\n" + id;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest, &length);
  return platform::hex(digest, length);
}

WebVisit WebSessions::anonymous(const std::string& id) const { return WebVisit{id, formToken("signed-out form", id), ""}; }

WebVisit WebSessions::signedIn(const std::string& id, const std::string& accountId) const {
  return WebVisit{id, formToken("signed-in form", id), accountId};
}

void WebSessions::setCookie(httplib::Response& response, const std::string& id) const {
  // With no Max-Age or Expires this is a browser-session cookie; the server enforces the idle
  // limit of signed-in sessions on its own.
  std::string cookie = std::string(cookieName) + "=" + id + "; Path=" + cookiePath_ + "; HttpOnly; SameSite=Strict";
  if (secure_) cookie += "; Secure";
  response.set_header("Set-Cookie", cookie);
}

std::size_t WebSessions::stored() {
  if (store_ != nullptr) return store_->webSessionCount();
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::string WebSessions::cookieOf(const httplib::Request& request) const {
  // "Cookie: a=1; quarrion_web=…": the first cookie of that name counts.
  const std::string header = request.get_header_value("Cookie");
  const std::string wanted = std::string(cookieName) + "=";
  std::size_t start = 0;
  // For "a=1; quarrion_web=x", the first pass sees "a=1" and stops at its ';'; the second skips ";
  // " and returns "x".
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
  if (accountId.empty()) {  // signed out: nothing to keep
    WebVisit visit = anonymous(randomToken(32));
    setCookie(response, visit.id);
    return visit;
  }
  // Only the hash of the new identifier is stored; the form token is derived from the identifier,
  // as a signed-out one is.
  if (store_ != nullptr) {
    WebVisit visit = signedIn(randomToken(32), accountId);
    store_->addWebSession(sha256Hex(visit.id), accountId, wallClockMs(), idleMs(), maxSessions_);
    setCookie(response, visit.id);
    return visit;
  }
  // When full, expired sessions go first, and only if none expired does the least recently used
  // go, so the table stays within maxSessions_.
  const auto now = Clock::now();
  if (sessions_.size() >= maxSessions_) {
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.lastUse + idle_ <= now; });
    if (sessions_.size() >= maxSessions_) {
      sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
        return a.second.lastUse < b.second.lastUse;
      }));
    }
  }
  // In memory the form token is a separate random value kept with the session, not a keyed hash.
  WebVisit visit{randomToken(32), randomToken(32), accountId};
  sessions_[visit.id] = Entry{visit, now};
  setCookie(response, visit.id);
  return visit;
}

WebVisit WebSessions::visit(const httplib::Request& request, httplib::Response& response) {
  const std::string id = cookieOf(request);
  if (store_ != nullptr) {
    std::string accountId;
    const auto found = wellFormedId(id) ? store_->useWebSession(sha256Hex(id), wallClockMs(), idleMs(), accountId)
                                        : WebSessionStore::Found::none;
    if (found == WebSessionStore::Found::live) return signedIn(id, accountId);
    if (found == WebSessionStore::Found::ended) return open(response, "");  // signed out from now on
    // A well-formed identifier the store does not know stays a signed-out visit and keeps its
    // cookie.
    if (wellFormedId(id)) return anonymous(id);
    return open(response, "");
  }
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  const auto now = Clock::now();
  // Live means less than idle_ since the last use, which each visit resets; at exactly idle_ the
  // session has ended.
  if (found != sessions_.end() && found->second.lastUse + idle_ > now) {
    found->second.lastUse = now;
    return found->second.visit;
  }
  if (found != sessions_.end()) {  // a signed-in session that ended: signed out from now on
    sessions_.erase(found);
    return open(response, "");
  }
  if (wellFormedId(id)) return anonymous(id);
  return open(response, "");
}

bool WebSessions::formHolds(const httplib::Request& request, std::string_view token) {
  const std::string id = cookieOf(request);
  std::string expected;
  if (store_ != nullptr) {
    if (!wellFormedId(id)) return false;
    std::string accountId;
    const auto found = store_->useWebSession(sha256Hex(id), wallClockMs(), idleMs(), accountId);
    if (found == WebSessionStore::Found::ended) return false;
    expected = found == WebSessionStore::Found::live ? signedIn(id, accountId).csrf : anonymous(id).csrf;
    // The length test comes first because CRYPTO_memcmp compares a fixed count of bytes, in time
    // independent of where they differ.
    return token.size() == expected.size() && CRYPTO_memcmp(token.data(), expected.data(), expected.size()) == 0;
  }
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found != sessions_.end()) {
    // The expired entry is left in place; a later visit or open's eviction removes it.
    if (found->second.lastUse + idle_ <= Clock::now()) return false;
    expected = found->second.visit.csrf;
  } else if (wellFormedId(id)) {
    expected = anonymous(id).csrf;
  } else {
    return false;
  }
  return token.size() == expected.size() && CRYPTO_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

WebVisit WebSessions::restart(const httplib::Request& request, httplib::Response& response,
                              const std::string& accountId) {
  const std::string id = cookieOf(request);
  if (store_ != nullptr) {
    // Ending the old session before open leaves the identifier held before signing in or out with
    // no session to find.
    if (wellFormedId(id)) store_->endWebSession(sha256Hex(id));
    return open(response, accountId);
  }
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
  return open(response, accountId);
}

}  // namespace oravel::service
