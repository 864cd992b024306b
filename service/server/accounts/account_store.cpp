/*
 * Keeps accounts, device sign-ins, sessions, proof nonces, email checks, rate-limit failures, web
 * sessions and shared secrets in one SQLite database. Each method that runs statements takes
 * mutex_, except pruneExpired, which runs under its callers' lock; slow or random work such as
 * password hashing and token drawing is done before locking. Decisions that must hold across
 * processes on one database are single statements (UPDATE or DELETE with RETURNING, INSERT with ON
 * CONFLICT DO NOTHING), and changes of several statements run in a transaction. Secrets handed out
 * are stored only as SHA-256 hashes, and methods that add rows prune aged ones.
 */
#include "service/server/accounts/account_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "platform/sha256.h"
#include "service/server/accounts/account_crypto.h"
#include "service/server/core/sql_database.h"

namespace oravel::service {
namespace {

// Each statement uses IF NOT EXISTS, so applying the schema to an existing database changes
// nothing.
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
    // Failures counted by the rate limits (wrong passwords, sign-ins started, posts per address),
    // each until the end of its window (milliseconds).
    "CREATE TABLE IF NOT EXISTS rate_failures ("
    " bucket TEXT NOT NULL,"
    " client_key TEXT NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS rate_failures_key ON rate_failures (bucket, client_key, expires_at)",
    "CREATE INDEX IF NOT EXISTS rate_failures_expires_at ON rate_failures (expires_at)",
    // Signed-in browser sessions, by the SHA-256 of their cookie (milliseconds).
    "CREATE TABLE IF NOT EXISTS web_sessions ("
    " id_hash TEXT PRIMARY KEY,"
    " account_id TEXT NOT NULL,"
    " last_use INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS web_sessions_last_use ON web_sessions (last_use)",
    // Keys every process must share (the one behind the form tokens of signed-out visits).
    "CREATE TABLE IF NOT EXISTS shared_secrets (name TEXT PRIMARY KEY, value BLOB NOT NULL)",
};

// A device sign-in is kept this long past its expiry, so that the launcher still polling it learns
// that it expired rather than that it never existed; then it is deleted, whatever its state.
constexpr std::int64_t deviceLoginKept = 600;

// Two hex characters per random byte: 12 bytes give a 24-character account id.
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
    // Each byte picks one of the 20 letters by remainder, byte 45 giving 45 % 20 = 5, the letter
    // H; eight letters, with a dash after the fourth.
    code += letters[random[i] % letters.size()];
  }
  return code;
}

Account accountRow(const SqlRow& row) {
  // Column order must match selectAccount: id, username, email_verified, playtest, revision.
  return Account{row.text(0), row.text(1), row.integer(2) != 0, row.text(3), row.text(4)};
}

// Expects id, account_id, public_key, access_expires, in the order both session queries select
// them.
Session sessionRow(const SqlRow& row) { return Session{row.text(0), row.text(1), row.text(2), row.integer(3)}; }

}  // namespace

// The same JSON answers a completed device sign-in and a renewal.
nlohmann::json IssuedTokens::document() const {
  return {{"token", token}, {"refreshToken", refreshToken}, {"deviceSession", session}, {"expiresAt", expiresAt}};
}

// scryptCost_ is used only for new hashes; stored ones name their own cost.
AccountStore::AccountStore(const std::filesystem::path& file, std::uint64_t scryptCost)
    : scryptCost_(scryptCost), database_(openSqliteDatabase(file, accountSchema, "Base des comptes")) {}

AccountStore::AccountStore(const StoreLocation& location, std::uint64_t scryptCost)
    : scryptCost_(scryptCost),
      database_(openStoreDatabase(location, "accounts.sqlite", accountSchema, "Base des comptes")) {}

AccountStore::~AccountStore() = default;

namespace {
constexpr const char* selectAccount = "SELECT id, username, email_verified, playtest, revision FROM accounts";
}

std::optional<Account> AccountStore::createAccount(const std::string& username, const std::string& password,
                                                   bool emailVerified) {
  const std::string hash = hashPassword(password, scryptCost_);  // slow on purpose: outside the lock
  const std::string id = randomHex(12);
  std::lock_guard lock(mutex_);
  const auto inserted = database_->run("INSERT INTO accounts (id, username, password, email_verified)"
                                       " VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING",
                                       {{id}, {username}, {hash}, sqlInteger(emailVerified ? 1 : 0)});
  // No change means a UNIQUE or key conflict, such as a taken username; the hash drawn above is
  // then discarded.
  if (inserted.changes == 0) return std::nullopt;
  // Built from the schema's defaults, without reading the row back.
  return Account{id, username, emailVerified, "invitation_required", ""};
}

std::optional<Account> AccountStore::account(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = database_->run(std::string(selectAccount) + " WHERE id = ?1", {{id}});
  if (found.rows.empty()) return std::nullopt;
  return accountRow(found.rows.front());
}

std::optional<Account> AccountStore::accountByName(const std::string& username) {
  std::lock_guard lock(mutex_);
  // username is UNIQUE, so at most one row matches.
  const auto found = database_->run(std::string(selectAccount) + " WHERE username = ?1", {{username}});
  if (found.rows.empty()) return std::nullopt;
  return accountRow(found.rows.front());
}

std::optional<Account> AccountStore::signIn(const std::string& username, const std::string& password) {
  std::string stored;
  Account found;
  {
    std::lock_guard lock(mutex_);
    const auto rows = database_->run(
        "SELECT id, username, email_verified, playtest, revision, password FROM accounts WHERE username = ?1",
        {{username}});
    if (rows.rows.empty()) return std::nullopt;
    found = accountRow(rows.rows.front());
    // The stored hash is copied out so that scrypt runs after the lock is released.
    stored = rows.rows.front().text(5);
  }
  if (!passwordMatches(stored, password)) return std::nullopt;
  return found;
}

bool AccountStore::setPlaytest(const std::string& username, const std::string& status, const std::string& revision) {
  std::lock_guard lock(mutex_);
  // False when no account has that username.
  return database_->run("UPDATE accounts SET playtest = ?2, revision = ?3 WHERE username = ?1",
                        {{username}, {status}, {revision}})
             .changes > 0;
}

bool AccountStore::acceptAgreement(const std::string& accountId, const std::string& revision) {
  std::lock_guard lock(mutex_);
  // The revision is always recorded, but playtest only moves to allowed once past the invitation:
  // agreement_required becomes allowed, invitation_required stays.
  return database_->run("UPDATE accounts SET revision = ?2,"
                        " playtest = CASE playtest WHEN 'invitation_required' THEN playtest ELSE 'allowed' END"
                        " WHERE id = ?1",
                        {{accountId}, {revision}})
             .changes > 0;
}

std::string AccountStore::beginEmailVerification(const std::string& accountId, const std::string& email,
                                                 std::int64_t now, std::int64_t lifetime) {
  // Only the token's SHA-256 is stored; the token itself is returned once, to the caller.
  const std::string token = randomToken(32);
  std::lock_guard lock(mutex_);
  // Pruning rides on inserts, so tables shrink as new rows arrive.
  pruneExpired(now);
  database_->run("INSERT INTO email_verifications (token_hash, account_id, email, expires_at) VALUES (?1, ?2, ?3, ?4)",
                 {{sha256Hex(token)}, {accountId}, {email}, sqlInteger(now + lifetime)});
  return token;
}

std::optional<std::string> AccountStore::pendingEmail(const std::string& accountId, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Of several live checks for the account, the one expiring last names the address.
  const auto found = database_->run("SELECT email FROM email_verifications WHERE account_id = ?1 AND expires_at > ?2"
                                    " ORDER BY expires_at DESC LIMIT 1",
                                    {{accountId}, sqlInteger(now)});
  if (found.rows.empty()) return std::nullopt;
  return found.rows.front().text(0);
}

bool AccountStore::verifyEmail(const std::string& token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  // Spending the token is the one statement that decides: of two processes spending it at once,
  // one gets its row back.
  const auto spent = database_->run(
      "DELETE FROM email_verifications WHERE token_hash = ?1 AND expires_at > ?2 RETURNING account_id",
      {{sha256Hex(token)}, sqlInteger(now)});
  // An unknown, expired or already spent token answers false without touching any account.
  if (spent.rows.empty()) return false;
  database_->run("UPDATE accounts SET email_verified = 1 WHERE id = ?1", {{spent.rows.front().text(0)}});
  transaction.commit();
  return true;
}

nlohmann::json AccountStore::beginDeviceLogin(const std::string& publicKey, std::int64_t now, std::int64_t lifetime) {
  // The device id is 18 random bytes (24 characters) and the secret 32 (43 characters); only the
  // secret's hash is stored.
  const std::string deviceId = randomToken(18);
  const std::string secret = randomToken(32);
  std::lock_guard lock(mutex_);
  pruneExpired(now);
  for (int attempt = 0;; ++attempt) {  // a user code already in use is drawn again
    const std::string code = userCode();
    const auto inserted = database_->run(
        "INSERT INTO device_logins (device_id, secret_hash, user_code, public_key, state, expires_at)"
        " VALUES (?1, ?2, ?3, ?4, 'pending', ?5) ON CONFLICT DO NOTHING",
        {{deviceId}, {sha256Hex(secret)}, {code}, {publicKey}, sqlInteger(now + lifetime)});
    if (inserted.changes > 0) return {{"deviceId", deviceId}, {"deviceSecret", secret}, {"userCode", code}};
    // Gives up after 18 draws, attempts 0 to 17.
    if (attempt > 16) throw std::runtime_error("aucun code d’appareil libre");
  }
}

std::optional<DeviceLogin> AccountStore::deviceLogin(const std::string& deviceId, const std::string& secret,
                                                     std::int64_t now) {
  std::lock_guard lock(mutex_);
  const auto found = database_->run(
      "SELECT device_id, public_key, state, COALESCE(account_id, ''), expires_at FROM device_logins"
      " WHERE device_id = ?1 AND secret_hash = ?2",
      {{deviceId}, {sha256Hex(secret)}});
  // A wrong secret finds no row, just like an unknown device id.
  if (found.rows.empty()) return std::nullopt;
  const SqlRow& row = found.rows.front();
  DeviceLogin login{row.text(0), row.text(1), row.text(2), row.text(3)};
  // Expiry is derived on read and not written back: a pending row past expires_at reads as expired
  // until pruned deviceLoginKept seconds later.
  if (login.state == "pending" && row.integer(4) <= now) login.state = "expired";
  return login;
}

bool AccountStore::decideDeviceLogin(const std::string& code, const std::optional<std::string>& userId,
                                     std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Only a pending, unexpired code can be decided, so a second decision on the same code changes
  // nothing and answers false.
  return database_->run("UPDATE device_logins SET state = ?2, account_id = ?3"
                        " WHERE user_code = ?1 AND state = 'pending' AND expires_at > ?4",
                        {{code}, {userId ? "approved" : "denied"}, {userId.value_or(""), false, !userId},
                         sqlInteger(now)})
             .changes > 0;
}

std::optional<IssuedTokens> AccountStore::completeDeviceLogin(const std::string& deviceId, std::int64_t now,
                                                              std::int64_t lifetime) {
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  // Marking the sign-in used decides: of two processes completing it at once, one gets the row.
  const auto used = database_->run("UPDATE device_logins SET state = 'used' WHERE device_id = ?1 AND state = 'approved'"
                                   " RETURNING account_id, public_key",
                                   {{deviceId}});
  if (used.rows.empty()) return std::nullopt;
  // Access and refresh tokens take 32 random bytes each, the session id 18; the session takes the
  // sign-in's account and public key, so later proofs use that key.
  IssuedTokens issued{randomToken(), randomToken(), randomToken(18), now + lifetime};
  database_->run("INSERT INTO sessions (id, account_id, public_key, access_hash, access_expires, refresh_hash)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 {{issued.session}, {used.rows.front().text(0)}, {used.rows.front().text(1)},
                  {sha256Hex(issued.token)}, sqlInteger(issued.expiresAt), {sha256Hex(issued.refreshToken)}});
  transaction.commit();
  return issued;
}

std::optional<Session> AccountStore::sessionById(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Revoked sessions are not found; access expiry is not checked here.
  const auto found = database_->run(
      "SELECT id, account_id, public_key, access_expires FROM sessions WHERE id = ?1 AND revoked = 0", {{id}});
  if (found.rows.empty()) return std::nullopt;
  return sessionRow(found.rows.front());
}

std::optional<Session> AccountStore::sessionByToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  // Looked up by hash, since only hashes of tokens are stored.
  const auto found = database_->run(
      "SELECT id, account_id, public_key, access_expires FROM sessions WHERE access_hash = ?1 AND revoked = 0",
      {{sha256Hex(token)}});
  if (found.rows.empty()) return std::nullopt;
  return sessionRow(found.rows.front());
}

RefreshOutcome AccountStore::refresh(const std::string& sessionId, const std::string& refreshToken,
                                     const std::string& requestId, std::int64_t now, std::int64_t lifetime,
                                     IssuedTokens& issued) {
  const std::string presented = sha256Hex(refreshToken);
  // Replacement tokens are drawn before locking; if the refresh fails they are discarded.
  IssuedTokens fresh{randomToken(), randomToken(), sessionId, now + lifetime};
  std::lock_guard lock(mutex_);
  // One statement checks and rotates: the current refresh token, or the previous one sent again
  // with the request id of the renewal that replaced it (a resend whose answer was lost). Two
  // renewals at once, in this process or another on the same database, have one winner; the
  // other then sees the rotated row (a resend of the same request is renewed again).
  const auto renewed = database_->run(
      "UPDATE sessions SET access_hash = ?2, access_expires = ?3, refresh_hash = ?4,"
      " previous_refresh_hash = CASE WHEN refresh_hash = ?5 THEN refresh_hash ELSE previous_refresh_hash END,"
      " last_request_id = ?6"
      " WHERE id = ?1 AND revoked = 0 AND (refresh_hash = ?5 OR"
      " (previous_refresh_hash <> '' AND previous_refresh_hash = ?5 AND ?6 <> '' AND last_request_id = ?6))"
      " RETURNING id",
      {{sessionId}, {sha256Hex(fresh.token)}, sqlInteger(fresh.expiresAt), {sha256Hex(fresh.refreshToken)},
       {presented}, {requestId}});
  // Trace: R1 with request id Q renews to R2 and stores hash(R1) as previous with Q; if that
  // answer is lost, R1 with Q again matches previous and renews to R3, previous unchanged; R1 with
  // any other id, or R2 once R3 replaced it, matches nothing and falls to the revocation below.
  if (!renewed.rows.empty()) {
    issued = fresh;
    return RefreshOutcome::renewed;
  }
  // Any other earlier refresh token: someone else holds a copy, the session ends.
  const auto revoked = database_->run("UPDATE sessions SET revoked = 1 WHERE id = ?1 AND revoked = 0 RETURNING id",
                                      {{sessionId}});
  // No revoked row means the session was unknown or already revoked, not a replay on a live one.
  return revoked.rows.empty() ? RefreshOutcome::unknownSession : RefreshOutcome::reused;
}

void AccountStore::revokeSession(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Revoking an unknown or already revoked session changes nothing.
  database_->run("UPDATE sessions SET revoked = 1 WHERE id = ?1", {{id}});
}

bool AccountStore::rememberNonce(const std::string& publicKey, const std::string& nonce, std::int64_t now,
                                 std::int64_t window) {
  std::lock_guard lock(mutex_);
  // Nonces are kept for twice the largest window any caller has passed, for example 600 seconds
  // after a 300-second window.
  nonceWindow_ = std::max(nonceWindow_, window);
  pruneExpired(now);
  // The key of the table refuses a nonce already stored by any process on the database.
  return database_->run("INSERT INTO proof_nonces (public_key, nonce, seen_at) VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING",
                        {{publicKey}, {nonce}, sqlInteger(now)})
             .changes > 0;
}

// Every caller holds mutex_ and calls this before opening any transaction of its own.
void AccountStore::pruneExpired(std::int64_t now) {
  if (now == lastPrune_) return;  // at most once a second: each prune is a write of its own
  lastPrune_ = now;
  SqlTransaction transaction(*database_);
  database_->run("DELETE FROM proof_nonces WHERE seen_at < ?1", {sqlInteger(now - 2 * nonceWindow_)});
  // Device sign-ins outlive their expiry by deviceLoginKept: one expiring at 1000 is deleted from
  // now 1600 on.
  database_->run("DELETE FROM device_logins WHERE expires_at <= ?1", {sqlInteger(now - deviceLoginKept)});
  // Email checks get no grace: deleted once expired.
  database_->run("DELETE FROM email_verifications WHERE expires_at <= ?1", {sqlInteger(now)});
  // rate_failures counts in milliseconds, hence now * 1000.
  database_->run("DELETE FROM rate_failures WHERE expires_at <= ?1", {sqlInteger(now * 1000)});
  transaction.commit();
}

std::size_t AccountStore::recentFailures(const std::string& bucket, const std::string& key, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  // COUNT(*) always yields one row, so rows.front() exists.
  return static_cast<std::size_t>(
      database_
          ->run("SELECT COUNT(*) FROM rate_failures WHERE bucket = ?1 AND client_key = ?2 AND expires_at > ?3",
                {{bucket}, {key}, sqlInteger(nowMs)})
          .rows.front()
          .integer(0));
}

void AccountStore::addFailure(const std::string& bucket, const std::string& key, std::int64_t nowMs,
                              std::int64_t windowMs, std::size_t keep) {
  std::lock_guard lock(mutex_);
  // Milliseconds become the seconds pruneExpired takes: 1,500,250 ms prunes as 1500 s.
  pruneExpired(nowMs / 1000);
  SqlTransaction transaction(*database_);
  // After this insert the trim keeps the newest `keep` expiries: with keep 3 and rows expiring at
  // 10, 20, 30, 40, OFFSET 2 picks 20 and only 10 is deleted; with fewer than `keep` rows the
  // subquery is empty and nothing is deleted.
  database_->run("INSERT INTO rate_failures (bucket, client_key, expires_at) VALUES (?1, ?2, ?3)",
                 {{bucket}, {key}, sqlInteger(nowMs + windowMs)});
  // Enough to decide, and bounded: the newest `keep` of the key.
  database_->run("DELETE FROM rate_failures WHERE bucket = ?1 AND client_key = ?2 AND expires_at <"
                 " (SELECT expires_at FROM rate_failures WHERE bucket = ?1 AND client_key = ?2"
                 "  ORDER BY expires_at DESC LIMIT 1 OFFSET ?3)",
                 {{bucket}, {key}, sqlInteger(static_cast<std::int64_t>(keep) - 1)});
  transaction.commit();
}

void AccountStore::clearFailures(const std::string& bucket, const std::string& key) {
  std::lock_guard lock(mutex_);
  // Drops every failure of the key in that bucket, live or not.
  database_->run("DELETE FROM rate_failures WHERE bucket = ?1 AND client_key = ?2", {{bucket}, {key}});
}

WebSessionStore::Found AccountStore::useWebSession(const std::string& idHash, std::int64_t nowMs, std::int64_t idleMs,
                                                   std::string& accountId) {
  std::lock_guard lock(mutex_);
  // A live session was used within idleMs; using it moves last_use to now, so the idle limit
  // slides with each use.
  const auto live = database_->run("UPDATE web_sessions SET last_use = ?2 WHERE id_hash = ?1 AND last_use > ?3"
                                   " RETURNING account_id",
                                   {{idHash}, sqlInteger(nowMs), sqlInteger(nowMs - idleMs)});
  if (!live.rows.empty()) {
    accountId = live.rows.front().text(0);
    return Found::live;
  }
  // ended tells a session that existed but sat idle too long from one never seen, and its row is
  // deleted as it is reported.
  return database_->run("DELETE FROM web_sessions WHERE id_hash = ?1", {{idHash}}).changes > 0 ? Found::ended
                                                                                              : Found::none;
}

void AccountStore::addWebSession(const std::string& idHash, const std::string& accountId, std::int64_t nowMs,
                                 std::int64_t idleMs, std::size_t maxSessions) {
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  // The cap is kept before the insert: idle sessions go first, then the least recently used; with
  // maxSessions 100 and 100 still live, COUNT - 100 + 1 deletes one, so the insert brings the
  // count back to 100.
  if (database_->run("SELECT COUNT(*) FROM web_sessions").rows.front().integer(0) >=
      static_cast<std::int64_t>(maxSessions)) {
    database_->run("DELETE FROM web_sessions WHERE last_use <= ?1", {sqlInteger(nowMs - idleMs)});
    // Still full: the session used least recently ends.
    database_->run("DELETE FROM web_sessions WHERE id_hash IN"
                   " (SELECT id_hash FROM web_sessions ORDER BY last_use LIMIT"
                   "  (SELECT COUNT(*) FROM web_sessions) - ?1 + 1)",
                   {sqlInteger(static_cast<std::int64_t>(maxSessions))});
  }
  database_->run("INSERT INTO web_sessions (id_hash, account_id, last_use) VALUES (?1, ?2, ?3)",
                 {{idHash}, {accountId}, sqlInteger(nowMs)});
  transaction.commit();
}

void AccountStore::endWebSession(const std::string& idHash) {
  std::lock_guard lock(mutex_);
  database_->run("DELETE FROM web_sessions WHERE id_hash = ?1", {{idHash}});
}

std::string AccountStore::sharedSecret(const std::string& name, const std::string& proposed) {
  std::lock_guard lock(mutex_);
  // The first value stored under a name wins; later callers, in this process or another, get that
  // stored value back rather than their own.
  database_->run("INSERT INTO shared_secrets (name, value) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
                 {{name}, SqlValue{proposed, true}});
  return database_->run("SELECT value FROM shared_secrets WHERE name = ?1", {{name}}).rows.front().text(0);
}

std::size_t AccountStore::webSessionCount() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(database_->run("SELECT COUNT(*) FROM web_sessions").rows.front().integer(0));
}

std::int64_t AccountStore::deviceLoginCount() {
  std::lock_guard lock(mutex_);
  // Counts include expired sign-ins not yet pruned.
  return database_->run("SELECT COUNT(*) FROM device_logins").rows.front().integer(0);
}

}  // namespace oravel::service
