#pragma once
// Telemetry storage in SQLite (<data>/telemetry.sqlite): machine profiles, events and crash
// reports. Safe to use from several request threads at once.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;

namespace oravel::service {

class TelemetryStore {
 public:
  // What is kept at most: a client sending without end fills no disk, and pushes out only the
  // oldest of what others sent, never what comes next.
  struct Quotas {
    std::uint64_t eventsPerInstallation = 10000;
    std::uint64_t crashes = 1000;                  // minidumps kept, the oldest going first
    std::uint64_t bytes = std::uint64_t{1} << 30;  // events and crash reports together, the oldest going first
  };

  // Opens or creates the database; throws std::runtime_error when it cannot.
  explicit TelemetryStore(const std::filesystem::path& file);
  TelemetryStore(const std::filesystem::path& file, Quotas quotas);
  ~TelemetryStore();
  TelemetryStore(const TelemetryStore&) = delete;
  TelemetryStore& operator=(const TelemetryStore&) = delete;

  bool knowsProfile(std::string_view hash);
  // A profile is named by its hash: the first one stored under a hash is kept.
  void storeProfile(std::string_view hash, std::string_view profile);
  // An event sent again with the same "id" is stored once; `id` may be empty (no "id" member).
  // False, and nothing stored, once the installation (its profile hash) has its quota of events.
  bool storeEvent(std::string_view id, std::string_view kind, std::string_view profileHash, std::string_view body);
  // A crash report sent again under the same identifier is stored once. Only a minidump (see
  // isMinidump) is kept as its dump and counts among the crashes kept; any other body is dropped
  // and the report kept alone. Past the quotas, the oldest crashes go.
  void storeCrash(std::string_view id, std::string_view report, std::string_view dump);

  // Starts with the minidump signature "MDMP" and holds at most 2 MiB.
  static bool isMinidump(std::string_view dump);

 private:
  void execute(const char* sql);
  std::uint64_t count(const char* sql, std::string_view key);
  // Deletes the oldest events and crashes until the stored bytes fit the budget.
  void keepWithinBudget();

  const Quotas quotas_;
  std::mutex mutex_;
  sqlite3* database_ = nullptr;
  std::uint64_t storedBytes_ = 0;
};

}  // namespace oravel::service
