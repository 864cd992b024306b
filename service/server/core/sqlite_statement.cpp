/*
 * Wraps SQLite's C calls so that failures become std::runtime_error carrying the connection's
 * message. prepare, bind, and then nextRow or finish make up one statement's cycle. openDatabase
 * narrows the file's rights, opens it, sets WAL and synchronous mode, then runs the schema.
 */
#include "service/server/core/sqlite_statement.h"

#include <stdexcept>

#include "service/server/core/private_files.h"

namespace oravel::service {
namespace {

[[noreturn]] void raise(sqlite3* database) { throw std::runtime_error(std::string("SQLite : ") + sqlite3_errmsg(database)); }

}  // namespace

Statement prepare(sqlite3* database, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // A length of -1 reads up to the terminating NUL; only the first statement of the text is
  // prepared, and any rest is ignored.
  if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) raise(database);
  return Statement(statement, &sqlite3_finalize);
}

void bind(sqlite3* database, sqlite3_stmt* statement, std::initializer_list<Value> values) {
  // Parameters are numbered from 1 in list order, so `?1` takes the first value; null is tested
  // before integer, and integer before blob.
  int index = 1;
  for (const auto& value : values) {
    int result = SQLITE_OK;
    if (value.null) {
      result = sqlite3_bind_null(statement, index);
    } else if (value.integer) {
      result = sqlite3_bind_int64(statement, index, *value.integer);
    } else if (value.blob && value.bytes.empty()) {
      result = sqlite3_bind_zeroblob(statement, index, 0);  // an empty blob, not NULL
    } else if (value.blob) {
      // SQLITE_TRANSIENT has SQLite copy the bytes, so the view need not outlive the call.
      result = sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
    } else {
      result = sqlite3_bind_text64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    if (result != SQLITE_OK) raise(database);
    ++index;
  }
}

void finish(sqlite3* database, sqlite3_stmt* statement) {
  // A statement that yields a row is refused too.
  if (sqlite3_step(statement) != SQLITE_DONE) raise(database);
}

bool nextRow(sqlite3* database, sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  raise(database);
}

// The text is fetched before its size, so the size is that of the text form.
std::string textColumn(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

void execute(sqlite3* database, const char* sql) {
  Statement statement = prepare(database, sql);
  const int result = sqlite3_step(statement.get());
  if (result != SQLITE_DONE && result != SQLITE_ROW) raise(database);
}

sqlite3* openDatabase(const std::filesystem::path& file, std::span<const char* const> schema, const std::string& name) {
  try {
    securePrivateFile(file);  // SQLite gives its journal files the database file's mode
  } catch (const std::exception& error) {
    throw std::runtime_error(name + " inutilisable : " + error.what());
  }
  sqlite3* database = nullptr;
  // NOMUTEX leaves serializing to the caller, so one connection must not serve two threads at
  // once.
  const int opened = sqlite3_open_v2(file.c_str(), &database,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    // A failed open may still return a handle, which carries the message and must be closed;
    // sqlite3_close on null does nothing.
    const std::string reason = database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(opened);
    sqlite3_close(database);
    throw std::runtime_error(name + " impossible à ouvrir : " + file.string() + " (" + reason + ")");
  }
  try {
    sqlite3_busy_timeout(database, 5000);
    // WAL mode keeps "-wal" and "-shm" files beside the database, the ones securePrivateFile
    // narrows.
    execute(database, "PRAGMA journal_mode = WAL");
    // In WAL mode a commit is durable once the log is synced at the next checkpoint: a power cut
    // may lose the last commits, never corrupt the database; a commit no longer waits for the disk.
    execute(database, "PRAGMA synchronous = NORMAL");
    // Schema statements run in order, one SQL statement each.
    for (const char* statement : schema) execute(database, statement);
  } catch (const std::exception& error) {
    sqlite3_close(database);
    throw std::runtime_error(name + " inutilisable : " + file.string() + " (" + error.what() + ")");
  }
  return database;
}

}  // namespace oravel::service
