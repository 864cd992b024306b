#include "service/server/telemetry/telemetry_store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "service/server/core/sqlite_statement.h"

namespace oravel::service {
namespace {

constexpr const char* telemetrySchema[] = {
    "CREATE TABLE IF NOT EXISTS profiles ("
    " hash TEXT PRIMARY KEY,"
    " profile TEXT NOT NULL,"
    " received_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))",
    "CREATE TABLE IF NOT EXISTS events ("
    " row INTEGER PRIMARY KEY,"
    " event_id TEXT UNIQUE,"
    " kind TEXT NOT NULL,"
    " profile_hash TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " received_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))",
    "CREATE INDEX IF NOT EXISTS events_by_profile ON events (profile_hash)",
    "CREATE TABLE IF NOT EXISTS crashes ("
    " crash_id TEXT PRIMARY KEY,"
    " report TEXT NOT NULL,"
    " dump BLOB NOT NULL,"
    " received_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))",
};

}  // namespace

TelemetryStore::TelemetryStore(const std::filesystem::path& file) : TelemetryStore(file, Quotas{}) {}

TelemetryStore::TelemetryStore(const std::filesystem::path& file, Quotas quotas) : quotas_(quotas) {
  database_ = openDatabase(file, telemetrySchema, "Base de statistiques");
}

TelemetryStore::~TelemetryStore() { sqlite3_close(database_); }

void TelemetryStore::execute(const char* sql) { service::execute(database_, sql); }

bool TelemetryStore::knowsProfile(std::string_view hash) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_, "SELECT 1 FROM profiles WHERE hash = ?1");
  bind(database_, statement.get(), {{hash}});
  const int result = sqlite3_step(statement.get());
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    throw std::runtime_error(std::string("SQLite : ") + sqlite3_errmsg(database_));
  }
  return result == SQLITE_ROW;
}

void TelemetryStore::storeProfile(std::string_view hash, std::string_view profile) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_, "INSERT OR IGNORE INTO profiles (hash, profile) VALUES (?1, ?2)");
  bind(database_, statement.get(), {{hash}, {profile}});
  finish(database_, statement.get());
}

std::uint64_t TelemetryStore::count(const char* sql, std::string_view key) {
  Statement statement = prepare(database_, sql);
  if (!key.empty()) bind(database_, statement.get(), {{key}});
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    throw std::runtime_error(std::string("SQLite : ") + sqlite3_errmsg(database_));
  }
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement.get(), 0));
}

bool TelemetryStore::storeEvent(std::string_view id, std::string_view kind, std::string_view profileHash,
                                std::string_view body) {
  std::lock_guard lock(mutex_);
  if (count("SELECT count(*) FROM events WHERE profile_hash = ?1", profileHash) >= quotas_.eventsPerInstallation) {
    return false;
  }
  Statement statement = prepare(
      database_, "INSERT OR IGNORE INTO events (event_id, kind, profile_hash, body) VALUES (?1, ?2, ?3, ?4)");
  bind(database_, statement.get(), {{id, false, id.empty()}, {kind}, {profileHash}, {body}});
  finish(database_, statement.get());
  return true;
}

bool TelemetryStore::storeCrash(std::string_view id, std::string_view report, std::string_view dump) {
  std::lock_guard lock(mutex_);
  if (count("SELECT count(*) FROM crashes", {}) >= quotas_.crashes) return false;
  Statement statement =
      prepare(database_, "INSERT OR IGNORE INTO crashes (crash_id, report, dump) VALUES (?1, ?2, ?3)");
  bind(database_, statement.get(), {{id}, {report}, {dump, true}});
  finish(database_, statement.get());
  return true;
}

}  // namespace oravel::service
