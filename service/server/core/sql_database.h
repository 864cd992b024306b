#pragma once
// The one interface the service's stores talk to: SQL statements with bound values, over SQLite
// (an embedded file per store, the default) or PostgreSQL (one shared database, so that several
// service processes serve the same launchers). Statements are written once, with `?1`-style
// parameters, in the SQL both understand; values are always bound, never spliced into the text.
// Each failure is thrown as std::runtime_error. One connection is not safe to use from two
// threads at once: the stores hold their lock around it.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oravel::service {

// One value bound to a statement parameter: text, a blob, an integer, or NULL.
struct SqlValue {
  std::string_view bytes;
  bool blob = false;
  bool null = false;
  std::optional<std::int64_t> integer = std::nullopt;
};

inline SqlValue sqlInteger(std::int64_t number) { return SqlValue{{}, false, false, number}; }

class SqlRow {
 public:
  explicit SqlRow(std::vector<std::optional<std::string>> cells) : cells_(std::move(cells)) {}
  // The column as text (a blob's bytes); empty when NULL.
  std::string text(std::size_t column) const;
  // The column as an integer; 0 when NULL.
  std::int64_t integer(std::size_t column) const;
  bool isNull(std::size_t column) const;

 private:
  std::vector<std::optional<std::string>> cells_;
};

struct SqlResult {
  std::vector<SqlRow> rows;
  std::int64_t changes = 0;  // rows inserted, updated or deleted
};

class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;
  // Runs one statement and returns its rows (a RETURNING clause's too) and the rows it changed.
  virtual SqlResult run(std::string_view sql, std::initializer_list<SqlValue> values = {}) = 0;
  // Starts a transaction that writes: it takes the write lock at once where the engine has one.
  virtual void begin() = 0;
  void commit() { run("COMMIT"); }
  // Never throws: used while an exception is on its way.
  virtual void rollback() noexcept = 0;
};

// BEGIN … COMMIT; rolled back when left without commit (an exception).
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlDatabase& database) : database_(database) { database_.begin(); }
  ~SqlTransaction() {
    if (!done_) database_.rollback();
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  void commit() {
    database_.commit();
    done_ = true;
  }

 private:
  SqlDatabase& database_;
  bool done_ = false;
};

// Where the stores keep their data: SQLite files in the data folder, or, when `postgres` is set
// (a libpq connection string: "postgresql://…" or "host=… dbname=…"), one PostgreSQL database.
struct StoreLocation {
  std::filesystem::path folder;
  std::string postgres;
};

// Opens a store's database and runs its schema (statements written for SQLite; on PostgreSQL
// the column types are mapped: INTEGER to BIGINT, BLOB to BYTEA, AUTOINCREMENT to an identity).
// `sqliteFile` names the store's file in the data folder; `name` starts the French messages
// thrown on failure ("Base des comptes").
std::unique_ptr<SqlDatabase> openStoreDatabase(const StoreLocation& location, const std::string& sqliteFile,
                                               std::span<const char* const> schema, const std::string& name);

std::unique_ptr<SqlDatabase> openSqliteDatabase(const std::filesystem::path& file, std::span<const char* const> schema,
                                                const std::string& name);
std::unique_ptr<SqlDatabase> openPostgresDatabase(const std::string& connection, std::span<const char* const> schema,
                                                  const std::string& name);

// The statement text PostgreSQL is given: `?N` parameters become `$N` (quoted text is left as it
// is); with `schema`, the column types are mapped too.
std::string postgresStatement(std::string_view sql, bool schema);

}  // namespace oravel::service
