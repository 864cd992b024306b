#pragma once
// Telemetry storage in SQLite (<data>/telemetry.sqlite): machine profiles, events and crash
// reports. Safe to use from several request threads at once.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;

namespace oravel::service {

class TelemetryStore {
 public:
  // Opens or creates the database; throws std::runtime_error when it cannot.
  explicit TelemetryStore(const std::filesystem::path& file);
  ~TelemetryStore();
  TelemetryStore(const TelemetryStore&) = delete;
  TelemetryStore& operator=(const TelemetryStore&) = delete;

  bool knowsProfile(std::string_view hash);
  // A profile is named by its hash: the first one stored under a hash is kept.
  void storeProfile(std::string_view hash, std::string_view profile);
  // An event sent again with the same "id" is stored once; `id` may be empty (no "id" member).
  void storeEvent(std::string_view id, std::string_view kind, std::string_view profileHash, std::string_view body);
  // A crash report sent again under the same identifier is stored once.
  void storeCrash(std::string_view id, std::string_view report, std::string_view dump);

 private:
  void execute(const char* sql);

  std::mutex mutex_;
  sqlite3* database_ = nullptr;
};

}  // namespace oravel::service
