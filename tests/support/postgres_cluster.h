#pragma once
// A throw-away PostgreSQL cluster for the tests of one program: made by initdb in a temporary
// folder at first use, listening only on a Unix socket in that folder (no TCP), without fsync,
// and stopped when the program ends. Each test takes a fresh database of its own.
#include <filesystem>
#include <string>
#include <vector>

#include "service/server/core/sql_database.h"

namespace oravel::testing {

class PostgresCluster {
 public:
  // The program's cluster, started on first use; throws std::runtime_error when it cannot start.
  static PostgresCluster& shared();
  // A new empty database; its libpq connection string.
  std::string freshDatabase();
  const std::filesystem::path& socketFolder() const { return folder_; }
  ~PostgresCluster();

 private:
  PostgresCluster();
  std::filesystem::path folder_;
  std::string owner_;  // the account the server runs as when the tests run as root
  int next_ = 0;
};

// Where a store under test keeps its data.
enum class StoreBackend { sqlite, postgres };

// SQLite files in `folder`, or a fresh database of the shared cluster.
service::StoreLocation storeLocation(StoreBackend backend, const std::filesystem::path& folder);

// The service's options for that store: none for SQLite (its data folder), "--database" and a
// fresh database of the shared cluster for PostgreSQL.
std::vector<std::string> databaseArguments(StoreBackend backend);

// "SQLite" or "PostgreSQL", for the names of parameterised tests.
std::string backendName(StoreBackend backend);

}  // namespace oravel::testing
