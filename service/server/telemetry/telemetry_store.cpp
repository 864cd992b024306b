/*
 * Keeps telemetry in a SQLite file with three tables: profiles keyed by hash, events and crashes.
 * Every public read and write holds mutex_. storedBytes_ totals event bodies plus crash reports
 * and dumps. It is computed from the database at construction, grows with each new row, and
 * keepWithinBudget shrinks it by deleting the oldest rows until it is within quotas_.bytes.
 * Profiles are neither counted nor pruned. INSERT OR IGNORE drops duplicate keys, and
 * sqlite3_changes tells whether a row was added, so counters move only for new rows.
 */
#include "service/server/telemetry/telemetry_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "service/server/core/sqlite_statement.h"

namespace oravel::service {
namespace {

// received_at defaults to UTC time in ISO form with milliseconds, and that column orders pruning.
// In SQLite, UNIQUE allows many NULL values in event_id.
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

// The same value as maxCrashPayload, so a dump the route accepts passes this size check.
constexpr std::size_t largestMinidump = 2097152;

}  // namespace

TelemetryStore::TelemetryStore(const std::filesystem::path& file) : TelemetryStore(file, Quotas{}) {}

TelemetryStore::TelemetryStore(const std::filesystem::path& file, Quotas quotas) : quotas_(quotas) {
  database_ = openDatabase(file, telemetrySchema, "Base de statistiques");
  // The starting total sums only events and crashes, matching what the write methods add.
  storedBytes_ = count("SELECT (SELECT coalesce(sum(length(body)), 0) FROM events) +"
                       " (SELECT coalesce(sum(length(report) + length(dump)), 0) FROM crashes)",
                       {});
}

bool TelemetryStore::isMinidump(std::string_view dump) {
  // A dump over the limit, or one not starting with "MDMP", fails the check.
  return dump.size() <= largestMinidump && dump.starts_with("MDMP");
}

void TelemetryStore::keepWithinBudget() {
  // Events and crashes alike, whichever arrived first (row ids grow with time in each table).
  while (storedBytes_ > quotas_.bytes) {
    // Takes the oldest row of each table and keeps whichever has the earlier received_at (column
    // 3). An empty table contributes no row.
    Statement oldest = prepare(database_,
                               "SELECT 'e', row, received_at, length(body) FROM (SELECT row, received_at, body FROM events ORDER BY row LIMIT 1)"
                               " UNION ALL SELECT 'c', rowid, received_at, length(report) + length(dump)"
                               " FROM (SELECT rowid, received_at, report, dump FROM crashes ORDER BY rowid LIMIT 1)"
                               " ORDER BY 3 LIMIT 1");
    // With nothing left to delete, the counter is set to zero and the loop ends.
    if (!nextRow(database_, oldest.get())) {
      storedBytes_ = 0;
      return;
    }
    const bool event = textColumn(oldest.get(), 0) == "e";
    const std::int64_t row = sqlite3_column_int64(oldest.get(), 1);
    const auto bytes = static_cast<std::uint64_t>(sqlite3_column_int64(oldest.get(), 3));
    // The select is released before the delete runs on the same table.
    oldest.reset();
    Statement remove = prepare(database_, event ? "DELETE FROM events WHERE row = ?1" : "DELETE FROM crashes WHERE rowid = ?1");
    bind(database_, remove.get(), {integerValue(row)});
    finish(database_, remove.get());
    // The min keeps the unsigned counter from wrapping below zero if counted sizes drift from
    // stored lengths.
    storedBytes_ -= std::min(storedBytes_, bytes);
  }
}

TelemetryStore::~TelemetryStore() { sqlite3_close(database_); }

void TelemetryStore::execute(const char* sql) { service::execute(database_, sql); }

bool TelemetryStore::knowsProfile(std::string_view hash) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(database_, "SELECT 1 FROM profiles WHERE hash = ?1");
  bind(database_, statement.get(), {{hash}});
  const int result = sqlite3_step(statement.get());
  // SQLITE_DONE means no matching row; any other result throws.
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    throw std::runtime_error(std::string("SQLite : ") + sqlite3_errmsg(database_));
  }
  return result == SQLITE_ROW;
}

void TelemetryStore::storeProfile(std::string_view hash, std::string_view profile) {
  std::lock_guard lock(mutex_);
  // The first profile stored for a hash is kept; later ones are ignored.
  Statement statement = prepare(database_, "INSERT OR IGNORE INTO profiles (hash, profile) VALUES (?1, ?2)");
  bind(database_, statement.get(), {{hash}, {profile}});
  finish(database_, statement.get());
}

// Callers hold mutex_ or are the constructor. An empty key leaves ?1 unbound.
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
  // At the cap, the event is refused before the insert, even if it repeats one already stored.
  if (count("SELECT count(*) FROM events WHERE profile_hash = ?1", profileHash) >= quotas_.eventsPerInstallation) {
    return false;
  }
  Statement statement = prepare(
      database_, "INSERT OR IGNORE INTO events (event_id, kind, profile_hash, body) VALUES (?1, ?2, ?3, ?4)");
  bind(database_, statement.get(), {{id, false, id.empty()}, {kind}, {profileHash}, {body}});
  finish(database_, statement.get());
  // A repeated event_id inserts nothing, so neither the total nor pruning changes.
  if (sqlite3_changes(database_) > 0) {
    storedBytes_ += body.size();
    keepWithinBudget();
  }
  return true;
}

void TelemetryStore::storeCrash(std::string_view id, std::string_view report, std::string_view dump) {
  std::lock_guard lock(mutex_);
  // A dump that fails isMinidump is stored as an empty blob; the report is still kept.
  const std::string_view kept = isMinidump(dump) ? dump : std::string_view();
  Statement statement =
      prepare(database_, "INSERT OR IGNORE INTO crashes (crash_id, report, dump) VALUES (?1, ?2, ?3)");
  bind(database_, statement.get(), {{id}, {report}, {kept, true}});
  finish(database_, statement.get());
  // A repeated crash id stores nothing and leaves the counters as they were.
  if (sqlite3_changes(database_) == 0) return;
  storedBytes_ += report.size() + kept.size();
  if (!kept.empty()) {
    // Only crashes with a non-empty dump count toward quotas_.crashes. For example, with a quota
    // of 30 and 32 such rows, the 2 oldest are deleted, reports included.
    const std::uint64_t minidumps = count("SELECT count(*) FROM crashes WHERE length(dump) > 0", {});
    if (minidumps > quotas_.crashes) {
      Statement oldest = prepare(database_,
                                 "SELECT rowid, length(report) + length(dump) FROM crashes WHERE length(dump) > 0"
                                 " ORDER BY rowid LIMIT ?1");
      bind(database_, oldest.get(), {integerValue(static_cast<std::int64_t>(minidumps - quotas_.crashes))});
      // Row ids and sizes are collected first and deleted after the select is released.
      std::vector<std::pair<std::int64_t, std::uint64_t>> going;
      while (nextRow(database_, oldest.get())) {
        going.emplace_back(sqlite3_column_int64(oldest.get(), 0), static_cast<std::uint64_t>(sqlite3_column_int64(oldest.get(), 1)));
      }
      oldest.reset();
      for (const auto& [row, bytes] : going) {
        Statement remove = prepare(database_, "DELETE FROM crashes WHERE rowid = ?1");
        bind(database_, remove.get(), {integerValue(row)});
        finish(database_, remove.get());
        storedBytes_ -= std::min(storedBytes_, bytes);
      }
    }
  }
  // The byte budget then applies across events and crashes alike.
  keepWithinBudget();
}

}  // namespace oravel::service
