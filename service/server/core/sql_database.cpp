/*
 * SqlRow reads its cells, kept as optional text, through `at`, so a column past the end of the row
 * throws std::out_of_range; openStoreDatabase picks the engine from the location it is given.
 */
#include "service/server/core/sql_database.h"

#include <cstdlib>

namespace oravel::service {

std::string SqlRow::text(std::size_t column) const {
  const auto& cell = cells_.at(column);
  return cell ? *cell : std::string();
}

std::int64_t SqlRow::integer(std::size_t column) const {
  const auto& cell = cells_.at(column);
  // Text that is not a number reads as 0, and "42abc" reads as 42.
  return cell ? std::strtoll(cell->c_str(), nullptr, 10) : 0;
}

bool SqlRow::isNull(std::size_t column) const { return !cells_.at(column).has_value(); }

std::unique_ptr<SqlDatabase> openStoreDatabase(const StoreLocation& location, const std::string& sqliteFile,
                                               std::span<const char* const> schema, const std::string& name) {
  // A non-empty connection string wins over the folder.
  if (!location.postgres.empty()) return openPostgresDatabase(location.postgres, schema, name);
  return openSqliteDatabase(location.folder / sqliteFile, schema, name);
}

}  // namespace oravel::service
