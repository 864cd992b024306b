#pragma once
// Accounts, device sign-ins, device-bound sessions and seen proof nonces, in SQLite
// (<data>/accounts.sqlite) or in the shared PostgreSQL database. Passwords are kept as scrypt hashes and tokens as SHA-256 hashes:
// nothing stored lets anyone sign in. Safe to use from several request threads at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/server/accounts/account_crypto.h"
#include "service/server/accounts/web_session.h"
#include "service/server/core/rate_limit.h"
#include "service/server/core/sql_database.h"

namespace oravel::service {

struct Account {
  std::string id;  // 24 lower-case hex digits
  std::string username;
  bool emailVerified = false;
  std::string playtest;  // "invitation_required", "agreement_required" or "allowed"
  std::string revision;  // accepted agreement revision, 64 hex digits, or empty
};

struct DeviceLogin {
  std::string deviceId;
  std::string publicKey;  // URL-safe Base64 of the uncompressed point
  std::string state;      // "pending", "approved", "denied", "expired"
  std::string userId;
};

struct Session {
  std::string id;
  std::string userId;
  std::string publicKey;
  std::int64_t accessExpires = 0;
};

// What a sign-in or a renewal hands out; the store keeps only hashes of the tokens.
struct IssuedTokens {
  std::string token;
  std::string refreshToken;
  std::string session;
  std::int64_t expiresAt = 0;
  nlohmann::json document() const;
};

enum class RefreshOutcome { renewed, unknownSession, reused };

// Also the failure log of the service's rate limits and the keeper of signed-in browser
// sessions, shared by every process on its database.
class AccountStore : public FailureLog, public WebSessionStore {
 public:
  // Opens or creates the database; throws std::runtime_error when it cannot.
  // New passwords are hashed at `scryptCost` (see account_crypto.h).
  explicit AccountStore(const std::filesystem::path& file, std::uint64_t scryptCost = defaultScryptCost);
  explicit AccountStore(const StoreLocation& location, std::uint64_t scryptCost = defaultScryptCost);
  ~AccountStore() override;
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Nothing when the name is taken.
  std::optional<Account> createAccount(const std::string& username, const std::string& password, bool emailVerified);
  std::optional<Account> account(const std::string& id);
  std::optional<Account> accountByName(const std::string& username);
  // The account when the name exists and the password matches.
  std::optional<Account> signIn(const std::string& username, const std::string& password);
  bool setPlaytest(const std::string& username, const std::string& status, const std::string& revision);
  // Records that the account accepted the agreement of `revision`: an invited account may then
  // play; one not invited keeps waiting for its invitation.
  bool acceptAgreement(const std::string& accountId, const std::string& revision);

  // A new e-mail confirmation for the account; returns the token to send (only its hash is kept).
  std::string beginEmailVerification(const std::string& accountId, const std::string& email, std::int64_t now,
                                     std::int64_t lifetime);
  // Marks the address of the token's account verified and spends the token; false when the token
  // is unknown, spent or expired.
  bool verifyEmail(const std::string& token, std::int64_t now);
  // The address of the account's latest confirmation still running at `now`, if any.
  std::optional<std::string> pendingEmail(const std::string& accountId, std::int64_t now);

  // A new pending sign-in for `publicKey`: {"deviceId", "deviceSecret", "userCode"}.
  nlohmann::json beginDeviceLogin(const std::string& publicKey, std::int64_t now, std::int64_t lifetime);
  // The sign-in whose id and secret match, or nothing.
  std::optional<DeviceLogin> deviceLogin(const std::string& deviceId, const std::string& secret, std::int64_t now);
  // Approves (with an account) or denies a pending sign-in by its user code; false when no
  // pending sign-in has that code.
  bool decideDeviceLogin(const std::string& userCode, const std::optional<std::string>& userId, std::int64_t now);
  // Ends an approved sign-in with a new session bound to its key; nothing when it was used meanwhile.
  std::optional<IssuedTokens> completeDeviceLogin(const std::string& deviceId, std::int64_t now, std::int64_t lifetime);

  std::optional<Session> sessionById(const std::string& id);
  // The live session whose access token this is (expired or not: the caller tells them apart).
  std::optional<Session> sessionByToken(const std::string& token);
  // Renews with a rotating refresh token. The previous refresh token sent again with the
  // request identifier of the renewal that replaced it is a resend whose answer was lost: it is
  // answered with a fresh pair. Any other earlier refresh token revokes the session.
  RefreshOutcome refresh(const std::string& sessionId, const std::string& refreshToken, const std::string& requestId,
                         std::int64_t now, std::int64_t lifetime, IssuedTokens& issued);
  void revokeSession(const std::string& id);

  // Records a proof nonce of a device key; false when it was already seen. Nonces are kept twice
  // the `window` in which a proof's time is accepted.
  bool rememberNonce(const std::string& publicKey, const std::string& nonce, std::int64_t now, std::int64_t window);

  std::size_t recentFailures(const std::string& bucket, const std::string& key, std::int64_t nowMs) override;
  void addFailure(const std::string& bucket, const std::string& key, std::int64_t nowMs, std::int64_t windowMs,
                  std::size_t keep) override;
  void clearFailures(const std::string& bucket, const std::string& key) override;

  Found useWebSession(const std::string& idHash, std::int64_t nowMs, std::int64_t idleMs,
                      std::string& accountId) override;
  void addWebSession(const std::string& idHash, const std::string& accountId, std::int64_t nowMs, std::int64_t idleMs,
                     std::size_t maxSessions) override;
  void endWebSession(const std::string& idHash) override;
  std::size_t webSessionCount() override;

  // The secret kept under `name`: the first process to ask stores `proposed`, every later one
  // (on any machine sharing the database) gets the same.
  std::string sharedSecret(const std::string& name, const std::string& proposed);

  // Device sign-ins stored, whatever their state (pending ones are deleted some time after they expire).
  std::int64_t deviceLoginCount();

 private:
  // Deletes what has expired: nonces, device sign-ins, e-mail confirmations; at most once a
  // second (`now` in seconds). Called with the mutex held.
  void pruneExpired(std::int64_t now);

  std::uint64_t scryptCost_;
  std::mutex mutex_;
  std::unique_ptr<SqlDatabase> database_;
  std::int64_t lastPrune_ = 0;
  std::int64_t nonceWindow_ = 300;
};

}  // namespace oravel::service
