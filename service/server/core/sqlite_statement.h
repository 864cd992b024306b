#pragma once
// Small helpers over SQLite's C interface shared by the service's stores: prepared statements,
// bound values and stepping, each failure thrown as std::runtime_error.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "service/server/core/sql_database.h"

namespace oravel::service {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// One value bound to a statement parameter: text, a blob, an integer, or NULL.
using Value = SqlValue;

inline Value integerValue(sqlite3_int64 number) { return sqlInteger(number); }

Statement prepare(sqlite3* database, const char* sql);
void bind(sqlite3* database, sqlite3_stmt* statement, std::initializer_list<Value> values);
// Runs a statement that returns no row.
void finish(sqlite3* database, sqlite3_stmt* statement);
// Steps once: true with a row, false when done.
bool nextRow(sqlite3* database, sqlite3_stmt* statement);
std::string textColumn(sqlite3_stmt* statement, int column);
// Runs one SQL text without parameters.
void execute(sqlite3* database, const char* sql);

// Opens (creating it if needed) a store's database in WAL mode with a 5 s busy wait and runs its
// schema. `name` starts the French messages thrown on failure ("Base des comptes").
sqlite3* openDatabase(const std::filesystem::path& file, std::span<const char* const> schema, const std::string& name);

}  // namespace oravel::service
