#pragma once
// Small helpers that place releases straight into a service's data folder (the publishing
// tool's layout) and read what the service stored.
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"
#include "tests/support/test_service.h"

namespace oravel::testing {

// Stores `content` as an object of `base` and returns its name (its SHA-256).
inline std::string putObject(const TestService& service, const std::string& base, const std::string& content) {
  const std::string name = sha256Hex(content);
  writeFiles(service.dataFolder() / base.substr(1) / "objects", {{name, content}});
  return name;
}

// Makes `content` the current manifest file `name` ("linux-x64.json") of `base`, by a rename.
inline void putCurrent(const TestService& service, const std::string& base, const std::string& name,
                       const std::string& content) {
  const auto folder = service.dataFolder() / base.substr(1) / "current";
  writeFiles(folder, {{name + ".tmp", content}});
  std::filesystem::rename(folder / (name + ".tmp"), folder / name);
}

// The rows of a query on the service's telemetry database, every column as text.
inline std::vector<std::vector<std::string>> queryTelemetry(const TestService& service, const std::string& sql) {
  sqlite3* database = nullptr;
  const auto file = service.dataFolder() / "telemetry.sqlite";
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(database);
    throw std::runtime_error("telemetry.sqlite illisible");
  }
  sqlite3_stmt* statement = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        row.emplace_back(bytes == nullptr ? "" : std::string(bytes, sqlite3_column_bytes(statement, column)));
      }
      rows.push_back(std::move(row));
    }
  }
  const std::string error = sqlite3_errmsg(database);
  sqlite3_finalize(statement);
  sqlite3_close(database);
  if (statement == nullptr) throw std::runtime_error("requête invalide : " + error);
  return rows;
}

}  // namespace oravel::testing
