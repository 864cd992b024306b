// The PostgreSQL side of SqlDatabase (libpq): one connection, parameters sent apart from the
// statement text (text, or binary for blobs), results read as text.
#include <libpq-fe.h>

#include <cctype>
#include <stdexcept>

#include "service/server/core/sql_database.h"

namespace oravel::service {
namespace {

constexpr Oid int8Type = 20;
constexpr Oid byteaType = 17;
// Two processes creating the same tables at once would collide in PostgreSQL's catalogue: the
// schema is run under this advisory lock.
constexpr long long schemaLock = 0x51525256;
constexpr long long writeLock = 0x51525257;

std::string messageOf(PGconn* connection) {
  std::string message = PQerrorMessage(connection);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return message;
}

int hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  throw std::runtime_error("PostgreSQL : octets mal formés");
}

// A bytea column in text form: "\x" and two hex digits a byte.
std::string decodeBytea(const char* text, std::size_t size) {
  if (size < 2 || text[0] != '\\' || text[1] != 'x' || size % 2 != 0) {
    throw std::runtime_error("PostgreSQL : octets mal formés");
  }
  std::string bytes;
  bytes.reserve((size - 2) / 2);
  for (std::size_t i = 2; i < size; i += 2) bytes.push_back(static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
  return bytes;
}

bool wordAt(std::string_view sql, std::size_t at, std::string_view word) {
  if (sql.substr(at, word.size()) != word) return false;
  const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (at > 0 && isWordChar(sql[at - 1])) return false;
  const std::size_t end = at + word.size();
  return end >= sql.size() || !isWordChar(sql[end]);
}

class PostgresDatabase final : public SqlDatabase {
 public:
  PostgresDatabase(const std::string& connection, const std::string& name) : name_(name) {
    connection_ = PQconnectdb(connection.c_str());
    if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
      const std::string reason = connection_ != nullptr ? messageOf(connection_) : "mémoire épuisée";
      PQfinish(connection_);
      // The reason, never the connection string: it may hold a password.
      throw std::runtime_error(name + " : connexion à PostgreSQL impossible (" + reason + ")");
    }
    // No statement may hold the service for ever, nor a lock held by a stalled peer.
    run("SET statement_timeout = 30000", {});
    // The schema's "already exists, skipping" notices are no news.
    run("SET client_min_messages = warning", {});
  }
  ~PostgresDatabase() override { PQfinish(connection_); }

  SqlResult run(std::string_view sql, std::initializer_list<SqlValue> values) override {
    return execute(postgresStatement(sql, false), values);
  }

  SqlResult execute(const std::string& text, std::initializer_list<SqlValue> values) {
    if (PQstatus(connection_) != CONNECTION_OK) PQreset(connection_);  // the server restarted meanwhile
    std::vector<std::string> texts;  // zero-terminated copies, reserved so that none moves
    texts.reserve(values.size());
    std::vector<const char*> parameters;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
    for (const auto& value : values) {
      if (value.null) {
        parameters.push_back(nullptr);
        lengths.push_back(0);
        formats.push_back(0);
        types.push_back(0);
      } else if (value.integer) {
        texts.push_back(std::to_string(*value.integer));
        parameters.push_back(texts.back().c_str());
        lengths.push_back(0);
        formats.push_back(0);
        types.push_back(int8Type);
      } else if (value.blob) {
        parameters.push_back(value.bytes.empty() ? "" : value.bytes.data());
        lengths.push_back(static_cast<int>(value.bytes.size()));
        formats.push_back(1);
        types.push_back(byteaType);
      } else {
        // Text takes the type its place in the statement asks for.
        texts.emplace_back(value.bytes);
        parameters.push_back(texts.back().c_str());
        lengths.push_back(0);
        formats.push_back(0);
        types.push_back(0);
      }
    }
    PGresult* answer = PQexecParams(connection_, text.c_str(), static_cast<int>(parameters.size()), types.data(),
                                    parameters.data(), lengths.data(), formats.data(), 0);
    struct Clear {
      PGresult* answer;
      ~Clear() { PQclear(answer); }
    } clear{answer};
    const ExecStatusType status = PQresultStatus(answer);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = answer != nullptr ? PQresultErrorMessage(answer) : messageOf(connection_);
      while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
      throw std::runtime_error("PostgreSQL : " + message);
    }
    SqlResult result;
    const int rows = PQntuples(answer);
    const int columns = PQnfields(answer);
    result.rows.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      std::vector<std::optional<std::string>> cells;
      cells.reserve(static_cast<std::size_t>(columns));
      for (int column = 0; column < columns; ++column) {
        if (PQgetisnull(answer, row, column)) {
          cells.emplace_back();
          continue;
        }
        const char* value = PQgetvalue(answer, row, column);
        const auto size = static_cast<std::size_t>(PQgetlength(answer, row, column));
        if (PQftype(answer, column) == byteaType) {
          cells.emplace_back(decodeBytea(value, size));
        } else {
          cells.emplace_back(std::string(value, size));
        }
      }
      result.rows.emplace_back(std::move(cells));
    }
    const char* changed = PQcmdTuples(answer);
    result.changes = changed != nullptr && *changed != '\0' ? std::stoll(changed) : 0;
    return result;
  }

  // A transaction that writes takes the database's write lock first, as SQLite's BEGIN IMMEDIATE
  // does: the stores check then write (a friend request, a message id), and two processes doing
  // that at once must not both pass the check.
  void begin() override {
    run("BEGIN", {});
    run("SELECT pg_advisory_xact_lock(" + std::to_string(writeLock) + ")", {});
  }

  void rollback() noexcept override {
    PGresult* answer = PQexec(connection_, "ROLLBACK");
    PQclear(answer);
  }

  void createSchema(std::span<const char* const> schema) {
    execute("SELECT pg_advisory_lock(" + std::to_string(schemaLock) + ")", {});
    try {
      for (const char* statement : schema) execute(postgresStatement(statement, true), {});
    } catch (...) {
      execute("SELECT pg_advisory_unlock(" + std::to_string(schemaLock) + ")", {});
      throw;
    }
    execute("SELECT pg_advisory_unlock(" + std::to_string(schemaLock) + ")", {});
  }

 private:
  std::string name_;
  PGconn* connection_ = nullptr;
};

}  // namespace

std::string postgresStatement(std::string_view sql, bool schema) {
  std::string text;
  text.reserve(sql.size() + 16);
  bool quoted = false;
  for (std::size_t at = 0; at < sql.size(); ++at) {
    const char c = sql[at];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '?' && at + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[at + 1]))) {
      text += '$';
      continue;
    } else if (!quoted && schema) {
      if (wordAt(sql, at, "INTEGER PRIMARY KEY AUTOINCREMENT")) {
        text += "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
        at += std::string_view("INTEGER PRIMARY KEY AUTOINCREMENT").size() - 1;
        continue;
      }
      if (wordAt(sql, at, "INTEGER")) {
        text += "BIGINT";
        at += std::string_view("INTEGER").size() - 1;
        continue;
      }
      if (wordAt(sql, at, "BLOB")) {
        text += "BYTEA";
        at += std::string_view("BLOB").size() - 1;
        continue;
      }
    }
    text += c;
  }
  return text;
}

std::unique_ptr<SqlDatabase> openPostgresDatabase(const std::string& connection, std::span<const char* const> schema,
                                                  const std::string& name) {
  auto database = std::make_unique<PostgresDatabase>(connection, name);
  try {
    database->createSchema(schema);
  } catch (const std::exception& error) {
    throw std::runtime_error(name + " inutilisable (" + error.what() + ")");
  }
  return database;
}

}  // namespace oravel::service
