/*
 * Runs one throw-away PostgreSQL 15 server per test program, built on the first call to shared()
 * and destroyed at program exit. The constructor makes a randomly named folder, runs initdb there,
 * and starts the server with pg_ctl. The server listens only on a Unix socket in that folder. When
 * the tests run as root, every command goes through runuser so that the server runs as the
 * postgres account. freshDatabase connects through libpq to create numbered databases, and the
 * free functions pick between SQLite and such a database for a store.
 */
#include "tests/support/postgres_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace oravel::testing {
namespace {

const std::filesystem::path postgresPrograms = "/usr/lib/postgresql/15/bin";

// Runs a command line built from fixed programs and the cluster's own folder (no outside input).
void runClusterCommand(const std::string& command, const std::string& what) {
  // Runs the command through the shell; any nonzero status throws with the full command line
  // included.
  if (std::system(command.c_str()) != 0) throw std::runtime_error(what + " a échoué : " + command);
}

// Wraps the text in single quotes without escaping; the texts quoted here are the fixed program
// paths and paths inside the cluster folder.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

std::string serverLog(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

PostgresCluster& PostgresCluster::shared() {
  // Function-local static: built once on first use, with thread-safe initialisation, and destroyed
  // at program exit, which stops the server.
  static PostgresCluster cluster;
  return cluster;
}

PostgresCluster::PostgresCluster() {
  std::random_device random;
  // The random suffix keeps test programs that run at the same time from sharing a folder.
  folder_ = std::filesystem::temp_directory_path() / ("oravel-postgres-" + std::to_string(random()));
  std::filesystem::create_directory(folder_);
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  std::string prefix;
  if (::geteuid() == 0) {
    // The server refuses to run as root: it runs as the postgres account, owner of the folder.
    const passwd* account = ::getpwnam("postgres");
    if (account == nullptr) throw std::runtime_error("compte postgres introuvable");
    // Gives the folder to the postgres account so the server, running under that account, can
    // create its data and socket there.
    if (::chown(folder_.c_str(), account->pw_uid, account->pw_gid) != 0) throw std::runtime_error("chown impossible");
    owner_ = "postgres";
    prefix = "runuser -u postgres -- ";
  }
  const std::string data = (folder_ / "data").string();
  // trust authentication lets every later connection as postgres in without a password; --no-sync
  // skips flushing during initialisation.
  runClusterCommand(prefix + shellQuoted((postgresPrograms / "initdb").string()) + " -D " + shellQuoted(data) +
                 " -U postgres --auth=trust -E UTF8 --no-sync > " + shellQuoted((folder_ / "initdb.log").string()) + " 2>&1",
             "initdb");
  // An empty listen_addresses turns TCP off, and putting the socket in the folder lets a libpq
  // host set to the folder path reach the server.
  const std::string options = "-c listen_addresses='' -c unix_socket_directories=" + folder_.string() +
                              " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
  try {
    // -w makes pg_ctl return only once the server accepts connections, so the first freshDatabase
    // call finds it ready.
    runClusterCommand(prefix + shellQuoted((postgresPrograms / "pg_ctl").string()) + " -D " + shellQuoted(data) + " -l " +
                   shellQuoted((folder_ / "server.log").string()) + " -o " + shellQuoted(options) + " -w start > /dev/null",
               "pg_ctl start");
  } catch (const std::exception& error) {
    // Appends the server's own log so the cause of a failed start shows in the test output.
    throw std::runtime_error(std::string(error.what()) + "\n" + serverLog(folder_ / "server.log"));
  }
}

PostgresCluster::~PostgresCluster() {
  // owner_ is set only when the constructor ran as root, so the stop runs under the same account
  // as the start.
  const std::string prefix = owner_.empty() ? "" : "runuser -u postgres -- ";
  const std::string stop = prefix + shellQuoted((postgresPrograms / "pg_ctl").string()) + " -D " +
                           shellQuoted((folder_ / "data").string()) + " -m immediate -w stop > /dev/null 2>&1";
  // Immediate mode stops without a checkpoint; a failure is ignored because a destructor cannot
  // report it.
  [[maybe_unused]] const int stopped = std::system(stop.c_str());
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing during program exit.
  std::filesystem::remove_all(folder_, ignored);
}

std::string PostgresCluster::freshDatabase() {
  // Serialises the counter and the CREATE DATABASE across test threads that share the cluster.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // The first call creates test_1, the next test_2, and so on.
  const std::string name = "test_" + std::to_string(++next_);
  // A host that starts with a slash is a socket directory for libpq.
  const std::string admin = "host=" + folder_.string() + " dbname=postgres user=postgres";
  PGconn* connection = PQconnectdb(admin.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string reason = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("connexion au serveur de test impossible : " + reason);
  }
  // template0 gives an empty database free of anything added to template1.
  PGresult* result = PQexec(connection, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str());
  const bool created = PQresultStatus(result) == PGRES_COMMAND_OK;
  const std::string reason = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  if (!created) throw std::runtime_error("CREATE DATABASE a échoué : " + reason);
  // The returned connection string uses the same socket folder and account as the admin
  // connection.
  return "host=" + folder_.string() + " dbname=" + name + " user=postgres";
}

service::StoreLocation storeLocation(StoreBackend backend, const std::filesystem::path& folder) {
  // An empty connection string stands for SQLite files in the folder.
  if (backend == StoreBackend::sqlite) return {folder, ""};
  return {folder, PostgresCluster::shared().freshDatabase()};
}

std::vector<std::string> databaseArguments(StoreBackend backend) {
  if (backend == StoreBackend::sqlite) return {};
  // Each call creates another database, so two services built this way never share data.
  return {"--database", PostgresCluster::shared().freshDatabase()};
}

std::string backendName(StoreBackend backend) { return backend == StoreBackend::sqlite ? "SQLite" : "PostgreSQL"; }

}  // namespace oravel::testing
