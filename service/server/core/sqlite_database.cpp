// The SQLite side of SqlDatabase: one connection to a store's file, its statements prepared once
// and kept for the connection's life.
#include <sqlite3.h>

#include <map>
#include <stdexcept>

#include "service/server/core/sql_database.h"
#include "service/server/core/sqlite_statement.h"

namespace oravel::service {
namespace {

// Owns one sqlite3 handle and a cache of prepared statements keyed by their SQL text, each one
// prepared on its first use.
class SqliteDatabase final : public SqlDatabase {
 public:
  explicit SqliteDatabase(sqlite3* database) : database_(database) {}
  ~SqliteDatabase() override {
    // Statements are finalized before the close, because sqlite3_close refuses with SQLITE_BUSY
    // while any statement of the connection is still unfinalized.
    statements_.clear();
    sqlite3_close(database_);
  }

  SqlResult run(std::string_view sql, std::initializer_list<SqlValue> values) override {
    sqlite3_stmt* statement = prepared(sql);
    // Left reset and unbound whatever happens, ready for its next use.
    struct Reset {
      sqlite3_stmt* statement;
      ~Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
      }
    } reset{statement};
    // The Reset guard above also runs when bind or a step throws.
    bind(database_, statement, values);
    SqlResult result;
    const int columns = sqlite3_column_count(statement);
    while (nextRow(database_, statement)) {
      std::vector<std::optional<std::string>> cells;
      cells.reserve(static_cast<std::size_t>(columns));
      for (int column = 0; column < columns; ++column) {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
          cells.emplace_back();
        } else {
          // The blob accessor returns a cell's bytes whatever its type, so text and blobs come
          // back alike; a zero-length value may give a null pointer.
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
          const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
          cells.emplace_back(bytes == nullptr ? std::string() : std::string(bytes, size));
        }
      }
      result.rows.emplace_back(std::move(cells));
    }
    // sqlite3_changes keeps the count of the last write, so a read-only statement reports 0
    // instead of that stale count.
    result.changes = sqlite3_stmt_readonly(statement) ? 0 : sqlite3_changes(database_);
    return result;
  }

  // IMMEDIATE takes the write lock at BEGIN, waiting up to the connection's busy timeout.
  void begin() override { run("BEGIN IMMEDIATE", {}); }

  // Its result is ignored, since nothing may be thrown here.
  void rollback() noexcept override { sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3_stmt* prepared(std::string_view sql) {
    const std::string key(sql);
    auto found = statements_.find(key);
    if (found == statements_.end()) found = statements_.emplace(key, prepare(database_, key.c_str())).first;
    return found->second.get();
  }

  sqlite3* database_;
  std::map<std::string, Statement, std::less<>> statements_;
};

}  // namespace

std::unique_ptr<SqlDatabase> openSqliteDatabase(const std::filesystem::path& file, std::span<const char* const> schema,
                                                const std::string& name) {
  return std::make_unique<SqliteDatabase>(openDatabase(file, schema, name));
}

}  // namespace oravel::service
