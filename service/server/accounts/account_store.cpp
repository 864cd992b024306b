#include "service/server/accounts/account_store.h"

#include <openssl/rand.h>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "platform/sha256.h"
#include "service/server/accounts/account_crypto.h"
#include "service/server/core/sqlite_statement.h"

namespace oravel::service {
namespace {

constexpr const char* accountSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id TEXT PRIMARY KEY,"
    " username TEXT NOT NULL UNIQUE,"
    " password TEXT NOT NULL,"
    " email_verified INTEGER NOT NULL,"
    " playtest TEXT NOT NULL DEFAULT 'invitation_required',"
    " revision TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS device_logins ("
    " device_id TEXT PRIMARY KEY,"
    " secret_hash TEXT NOT NULL,"
    " user_code TEXT NOT NULL UNIQUE,"
    " public_key TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " account_id TEXT,"
    " expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " id TEXT PRIMARY KEY,"
    " account_id TEXT NOT NULL,"
    " public_key TEXT NOT NULL,"
    " access_hash TEXT NOT NULL UNIQUE,"
    " access_expires INTEGER NOT NULL,"
    " refresh_hash TEXT NOT NULL,"
    " previous_refresh_hash TEXT NOT NULL DEFAULT '',"
    " last_request_id TEXT NOT NULL DEFAULT '',"
    " revoked INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS proof_nonces ("
    " public_key TEXT NOT NULL,"
    " nonce TEXT NOT NULL,"
    " seen_at INTEGER NOT NULL,"
    " PRIMARY KEY (public_key, nonce))",
    "CREATE TABLE IF NOT EXISTS email_verifications ("
    " token_hash TEXT PRIMARY KEY,"
    " account_id TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    // What expires is pruned through an index on its time, so that pruning costs the same at any size.
    "CREATE INDEX IF NOT EXISTS proof_nonces_seen_at ON proof_nonces (seen_at)",
    "CREATE INDEX IF NOT EXISTS device_logins_expires_at ON device_logins (expires_at)",
    "CREATE INDEX IF NOT EXISTS email_verifications_expires_at ON email_verifications (expires_at)",
};

// A device sign-in is kept this long past its expiry, so that the launcher still polling it learns
// that it expired rather than that it never existed; then it is deleted, whatever its state.
constexpr std::int64_t deviceLoginKept = 600;

std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("aléa indisponible");
  return platform::hex(random.data(), random.size());
}

// "ABCD-EFGH" from letters that cannot be mistaken for one another.
std::string userCode() {
  constexpr std::string_view letters = "BCDFGHJKLMNPQRSTVWXZ";
  std::vector<std::uint8_t> random(8);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("aléa indisponible");
  std::string code;
  for (std::size_t i = 0; i < random.size(); ++i) {
    if (i == 4) code += '-';
    code += letters[random[i] % letters.size()];
  }
  return code;
}

Account accountRow(sqlite3_stmt* statement) {
  return Account{textColumn(statement, 0), textColumn(statement, 1), sqlite3_column_int(statement, 2) != 0,
                 textColumn(statement, 3), textColumn(statement, 4)};
}

Session sessionRow(sqlite3_stmt* statement) {
  return Session{textColumn(statement, 0), textColumn(statement, 1), textColumn(statement, 2),
                 sqlite3_column_int64(statement, 3)};
}

}  // namespace

nlohmann::json IssuedTokens::document() const {
  return {{"token", token}, {"refreshToken", refreshToken}, {"deviceSession", session}, {"expiresAt", expiresAt}};
}

AccountStore::AccountStore(const std::filesystem::path& file, std::uint64_t scryptCost) : scryptCost_(scryptCost) {
  database_ = openDatabase(file, accountSchema, "Base des comptes");
}

AccountStore::~AccountStore() { sqlite3_close(database_); }

std::optional<Account> AccountStore::createAccount(const std::string& username, const std::string& password,
                                                   bool emailVerified) {
  const std::string hash = hashPassword(password, scryptCost_);  // slow on purpose: outside the lock
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_,
                                "INSERT OR IGNORE INTO accounts (id, username, password, email_verified)"
                                " VALUES (?1, ?2, ?3, ?4)");
  const std::string id = randomHex(12);
  bind(database_, statement.get(), {{id}, {username}, {hash}, integerValue(emailVerified ? 1 : 0)});
  finish(database_, statement.get());
  if (sqlite3_changes(database_) == 0) return std::nullopt;
  return Account{id, username, emailVerified, "invitation_required", ""};
}

std::optional<Account> AccountStore::account(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement statement =
      prepare(database_, "SELECT id, username, email_verified, playtest, revision FROM accounts WHERE id = ?1");
  bind(database_, statement.get(), {{id}});
  if (!nextRow(database_, statement.get())) return std::nullopt;
  return accountRow(statement.get());
}

std::optional<Account> AccountStore::accountByName(const std::string& username) {
  std::lock_guard lock(mutex_);
  Statement statement =
      prepare(database_, "SELECT id, username, email_verified, playtest, revision FROM accounts WHERE username = ?1");
  bind(database_, statement.get(), {{username}});
  if (!nextRow(database_, statement.get())) return std::nullopt;
  return accountRow(statement.get());
}

std::optional<Account> AccountStore::signIn(const std::string& username, const std::string& password) {
  std::string stored;
  Account found;
  {
    std::lock_guard lock(mutex_);
    Statement statement = prepare(
        database_, "SELECT id, username, email_verified, playtest, revision, password FROM accounts WHERE username = ?1");
    bind(database_, statement.get(), {{username}});
    if (!nextRow(database_, statement.get())) return std::nullopt;
    found = accountRow(statement.get());
    stored = textColumn(statement.get(), 5);
  }
  if (!passwordMatches(stored, password)) return std::nullopt;
  return found;
}

bool AccountStore::setPlaytest(const std::string& username, const std::string& status, const std::string& revision) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_, "UPDATE accounts SET playtest = ?2, revision = ?3 WHERE username = ?1");
  bind(database_, statement.get(), {{username}, {status}, {revision}});
  finish(database_, statement.get());
  return sqlite3_changes(database_) > 0;
}

bool AccountStore::acceptAgreement(const std::string& accountId, const std::string& revision) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_,
                                "UPDATE accounts SET revision = ?2,"
                                " playtest = CASE playtest WHEN 'invitation_required' THEN playtest ELSE 'allowed' END"
                                " WHERE id = ?1");
  bind(database_, statement.get(), {{accountId}, {revision}});
  finish(database_, statement.get());
  return sqlite3_changes(database_) > 0;
}

std::string AccountStore::beginEmailVerification(const std::string& accountId, const std::string& email,
                                                 std::int64_t now, std::int64_t lifetime) {
  const std::string token = randomToken(32);
  std::lock_guard lock(mutex_);
  pruneExpired(now);
  Statement statement = prepare(database_,
                                "INSERT INTO email_verifications (token_hash, account_id, email, expires_at)"
                                " VALUES (?1, ?2, ?3, ?4)");
  bind(database_, statement.get(), {{sha256Hex(token)}, {accountId}, {email}, integerValue(now + lifetime)});
  finish(database_, statement.get());
  return token;
}

std::optional<std::string> AccountStore::pendingEmail(const std::string& accountId, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement select = prepare(database_,
                             "SELECT email FROM email_verifications WHERE account_id = ?1 AND expires_at > ?2"
                             " ORDER BY expires_at DESC LIMIT 1");
  bind(database_, select.get(), {{accountId}, integerValue(now)});
  if (!nextRow(database_, select.get())) return std::nullopt;
  return textColumn(select.get(), 0);
}

bool AccountStore::verifyEmail(const std::string& token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  execute(database_, "BEGIN IMMEDIATE");
  try {
    Statement select = prepare(database_,
                               "SELECT account_id FROM email_verifications WHERE token_hash = ?1 AND expires_at > ?2");
    bind(database_, select.get(), {{sha256Hex(token)}, integerValue(now)});
    if (!nextRow(database_, select.get())) {
      execute(database_, "ROLLBACK");
      return false;
    }
    const std::string accountId = textColumn(select.get(), 0);
    select.reset();
    Statement spend = prepare(database_, "DELETE FROM email_verifications WHERE token_hash = ?1");
    bind(database_, spend.get(), {{sha256Hex(token)}});
    finish(database_, spend.get());
    Statement verified = prepare(database_, "UPDATE accounts SET email_verified = 1 WHERE id = ?1");
    bind(database_, verified.get(), {{accountId}});
    finish(database_, verified.get());
    execute(database_, "COMMIT");
    return true;
  } catch (...) {
    execute(database_, "ROLLBACK");
    throw;
  }
}

nlohmann::json AccountStore::beginDeviceLogin(const std::string& publicKey, std::int64_t now, std::int64_t lifetime) {
  const std::string deviceId = randomToken(18);
  const std::string secret = randomToken(32);
  std::lock_guard lock(mutex_);
  pruneExpired(now);
  for (int attempt = 0;; ++attempt) {  // a user code already in use is drawn again
    const std::string code = userCode();
    Statement statement = prepare(database_,
                                  "INSERT OR IGNORE INTO device_logins"
                                  " (device_id, secret_hash, user_code, public_key, state, expires_at)"
                                  " VALUES (?1, ?2, ?3, ?4, 'pending', ?5)");
    bind(database_, statement.get(), {{deviceId}, {sha256Hex(secret)}, {code}, {publicKey}, integerValue(now + lifetime)});
    finish(database_, statement.get());
    if (sqlite3_changes(database_) > 0) return {{"deviceId", deviceId}, {"deviceSecret", secret}, {"userCode", code}};
    if (attempt > 16) throw std::runtime_error("aucun code d’appareil libre");
  }
}

std::optional<DeviceLogin> AccountStore::deviceLogin(const std::string& deviceId, const std::string& secret,
                                                     std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(
      database_,
      "SELECT device_id, public_key, state, COALESCE(account_id, ''), expires_at FROM device_logins"
      " WHERE device_id = ?1 AND secret_hash = ?2");
  bind(database_, statement.get(), {{deviceId}, {sha256Hex(secret)}});
  if (!nextRow(database_, statement.get())) return std::nullopt;
  DeviceLogin login{textColumn(statement.get(), 0), textColumn(statement.get(), 1), textColumn(statement.get(), 2),
                    textColumn(statement.get(), 3)};
  if (login.state == "pending" && sqlite3_column_int64(statement.get(), 4) <= now) login.state = "expired";
  return login;
}

bool AccountStore::decideDeviceLogin(const std::string& code, const std::optional<std::string>& userId,
                                     std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_,
                                "UPDATE device_logins SET state = ?2, account_id = ?3"
                                " WHERE user_code = ?1 AND state = 'pending' AND expires_at > ?4");
  bind(database_, statement.get(),
       {{code}, {userId ? "approved" : "denied"}, {userId.value_or(""), false, !userId}, integerValue(now)});
  finish(database_, statement.get());
  return sqlite3_changes(database_) > 0;
}

std::optional<IssuedTokens> AccountStore::completeDeviceLogin(const std::string& deviceId, std::int64_t now,
                                                              std::int64_t lifetime) {
  std::lock_guard lock(mutex_);
  execute(database_, "BEGIN IMMEDIATE");
  try {
    Statement select = prepare(database_,
                               "SELECT account_id, public_key FROM device_logins WHERE device_id = ?1 AND state = 'approved'");
    bind(database_, select.get(), {{deviceId}});
    if (!nextRow(database_, select.get())) {
      execute(database_, "ROLLBACK");
      return std::nullopt;
    }
    const std::string accountId = textColumn(select.get(), 0);
    const std::string publicKey = textColumn(select.get(), 1);
    select.reset();
    Statement used = prepare(database_, "UPDATE device_logins SET state = 'used' WHERE device_id = ?1");
    bind(database_, used.get(), {{deviceId}});
    finish(database_, used.get());
    IssuedTokens issued{randomToken(), randomToken(), randomToken(18), now + lifetime};
    Statement insert = prepare(database_,
                               "INSERT INTO sessions (id, account_id, public_key, access_hash, access_expires, refresh_hash)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    bind(database_, insert.get(),
         {{issued.session}, {accountId}, {publicKey}, {sha256Hex(issued.token)}, integerValue(issued.expiresAt),
          {sha256Hex(issued.refreshToken)}});
    finish(database_, insert.get());
    execute(database_, "COMMIT");
    return issued;
  } catch (...) {
    execute(database_, "ROLLBACK");
    throw;
  }
}

std::optional<Session> AccountStore::sessionById(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(
      database_, "SELECT id, account_id, public_key, access_expires FROM sessions WHERE id = ?1 AND revoked = 0");
  bind(database_, statement.get(), {{id}});
  if (!nextRow(database_, statement.get())) return std::nullopt;
  return sessionRow(statement.get());
}

std::optional<Session> AccountStore::sessionByToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(
      database_,
      "SELECT id, account_id, public_key, access_expires FROM sessions WHERE access_hash = ?1 AND revoked = 0");
  bind(database_, statement.get(), {{sha256Hex(token)}});
  if (!nextRow(database_, statement.get())) return std::nullopt;
  return sessionRow(statement.get());
}

IssuedTokens AccountStore::rotate(const std::string& sessionId, const std::string& previousRefreshHash,
                                  const std::string& requestId, std::int64_t now, std::int64_t lifetime) {
  IssuedTokens issued{randomToken(), randomToken(), sessionId, now + lifetime};
  Statement statement = prepare(database_,
                                "UPDATE sessions SET access_hash = ?2, access_expires = ?3, refresh_hash = ?4,"
                                " previous_refresh_hash = ?5, last_request_id = ?6 WHERE id = ?1");
  bind(database_, statement.get(),
       {{sessionId}, {sha256Hex(issued.token)}, integerValue(issued.expiresAt), {sha256Hex(issued.refreshToken)},
        {previousRefreshHash}, {requestId}});
  finish(database_, statement.get());
  return issued;
}

RefreshOutcome AccountStore::refresh(const std::string& sessionId, const std::string& refreshToken,
                                     const std::string& requestId, std::int64_t now, std::int64_t lifetime,
                                     IssuedTokens& issued) {
  std::lock_guard lock(mutex_);
  // One transaction from the read to the rotation: a renewal in another process on the same
  // database cannot rotate the token in between, so two renewals never both rotate from the same
  // token (one wins; the other is then a resend or a reuse).
  execute(database_, "BEGIN IMMEDIATE");
  try {
    const RefreshOutcome outcome = refreshLocked(sessionId, refreshToken, requestId, now, lifetime, issued);
    execute(database_, "COMMIT");
    return outcome;
  } catch (...) {
    execute(database_, "ROLLBACK");
    throw;
  }
}

RefreshOutcome AccountStore::refreshLocked(const std::string& sessionId, const std::string& refreshToken,
                                           const std::string& requestId, std::int64_t now, std::int64_t lifetime,
                                           IssuedTokens& issued) {
  Statement statement = prepare(
      database_, "SELECT refresh_hash, previous_refresh_hash, last_request_id FROM sessions WHERE id = ?1 AND revoked = 0");
  bind(database_, statement.get(), {{sessionId}});
  if (!nextRow(database_, statement.get())) return RefreshOutcome::unknownSession;
  const std::string current = textColumn(statement.get(), 0);
  const std::string previous = textColumn(statement.get(), 1);
  const std::string lastRequest = textColumn(statement.get(), 2);
  statement.reset();
  const std::string presented = sha256Hex(refreshToken);
  if (presented == current) {
    issued = rotate(sessionId, current, requestId, now, lifetime);
    return RefreshOutcome::renewed;
  }
  if (!previous.empty() && presented == previous && !requestId.empty() && requestId == lastRequest) {
    issued = rotate(sessionId, previous, requestId, now, lifetime);
    return RefreshOutcome::renewed;
  }
  Statement revoke = prepare(database_, "UPDATE sessions SET revoked = 1 WHERE id = ?1");
  bind(database_, revoke.get(), {{sessionId}});
  finish(database_, revoke.get());
  return RefreshOutcome::reused;
}

void AccountStore::revokeSession(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_, "UPDATE sessions SET revoked = 1 WHERE id = ?1");
  bind(database_, statement.get(), {{id}});
  finish(database_, statement.get());
}

bool AccountStore::rememberNonce(const std::string& publicKey, const std::string& nonce, std::int64_t now,
                                 std::int64_t window) {
  std::lock_guard lock(mutex_);
  nonceWindow_ = std::max(nonceWindow_, window);
  pruneExpired(now);
  Statement statement =
      prepare(database_, "INSERT OR IGNORE INTO proof_nonces (public_key, nonce, seen_at) VALUES (?1, ?2, ?3)");
  bind(database_, statement.get(), {{publicKey}, {nonce}, integerValue(now)});
  finish(database_, statement.get());
  return sqlite3_changes(database_) > 0;
}

void AccountStore::pruneExpired(std::int64_t now) {
  if (now == lastPrune_) return;  // at most once a second: each prune is a write of its own
  lastPrune_ = now;
  execute(database_, "BEGIN IMMEDIATE");
  try {
    Statement nonces = prepare(database_, "DELETE FROM proof_nonces WHERE seen_at < ?1");
    bind(database_, nonces.get(), {integerValue(now - 2 * nonceWindow_)});
    finish(database_, nonces.get());
    Statement logins = prepare(database_, "DELETE FROM device_logins WHERE expires_at <= ?1");
    bind(database_, logins.get(), {integerValue(now - deviceLoginKept)});
    finish(database_, logins.get());
    Statement emails = prepare(database_, "DELETE FROM email_verifications WHERE expires_at <= ?1");
    bind(database_, emails.get(), {integerValue(now)});
    finish(database_, emails.get());
    execute(database_, "COMMIT");
  } catch (...) {
    execute(database_, "ROLLBACK");
    throw;
  }
}

std::int64_t AccountStore::deviceLoginCount() {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_, "SELECT COUNT(*) FROM device_logins");
  nextRow(database_, statement.get());
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace oravel::service
