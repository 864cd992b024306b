#pragma once
// The command line of quarrion_service.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/server/accounts/account_crypto.h"

namespace oravel::service {

struct ServiceOptions {
  std::filesystem::path dataFolder;
  std::string address = "127.0.0.1";
  int port = 0;  // 0: a free port chosen by the system
  std::filesystem::path certificate;
  std::filesystem::path privateKey;
  bool plainHttp = false;
  // The first base is the first game's: it also carries the telemetry routes.
  std::vector<std::string> bases = {"/quarrion-desktop", "/veyport-desktop", "/launcher"};
  std::string platform;
  bool enableFaults = false;
  std::uint64_t scryptCost = defaultScryptCost;  // of the passwords hashed from now on
  // "https://host[:port]" where players reach the service (links to the account pages); empty:
  // the address it listens on.
  std::string publicOrigin;
  // A libpq connection string: the stores live in that PostgreSQL database, shared by every
  // service process given it. Empty: SQLite files in the data folder.
  std::string database;
  // The address of the front (nginx) whose X-Forwarded-For names the client; empty: the TCP peer
  // is the client.
  std::string trustedProxy;
};

struct ParsedCommandLine {
  std::optional<ServiceOptions> options;  // empty when only the usage was asked for
};

// Throws std::invalid_argument with a message for the operator when the command line is wrong.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usage();

}  // namespace oravel::service
