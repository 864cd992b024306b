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
  // Rows kept at most: a client sending without end fills no disk.
  struct Quotas {
    std::uint64_t eventsPerInstallation = 10000;
    std::uint64_t crashes = 1000;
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
  // A crash report sent again under the same identifier is stored once. False, and nothing
  // stored, once the store holds its quota of crash reports.
  bool storeCrash(std::string_view id, std::string_view report, std::string_view dump);

 private:
  void execute(const char* sql);
  std::uint64_t count(const char* sql, std::string_view key);

  const Quotas quotas_;
  std::mutex mutex_;
  sqlite3* database_ = nullptr;
};

}  // namespace oravel::service
