#pragma once
// Sends the queued diagnostics of the signed-in playtest account to the game update service:
// crash folders, then the queued launch and performance events with their machine profiles.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "engine/updates/client.h"
#include "launcher/online/playtest.h"

namespace qrn::telemetry {

// The account's verdict, asked once per flush (it may block on the account service).
using AccessCheck = std::function<online::PlaytestAccess()>;

class Reporter {
 public:
  // Asks the account service at accountUrl before each flush.
  Reporter(updates::Client& client, std::string accountUrl, bool allowLocal);
  Reporter(updates::Client& client, AccessCheck access);
  // Stops a flush in progress (a post is abandoned at once) and joins it.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Starts a flush on a thread of its own when none runs and nextFlush has come; then the next
  // one 30 s later at the earliest. Never blocks.
  void tick();
  // Sends everything due; true when everything due was sent or nothing was due, false when the
  // account may not send. Throws the failure that stopped it (also left in "status.json").
  bool flush();
  // Records the start of a build (`commit`, 40 lower-case hexadecimal digits) for an allowed
  // account; returns the path where the game writes its performance report, or an empty path.
  std::filesystem::path launch(const online::PlaytestAccess& access, const std::string& commit,
                               bool withPerformance);
  // Sends the pending crash folders of one diagnostics directory, at most four per call.
  void flushCrashReports(const std::filesystem::path& diagnostics);

  // Earliest start of the next periodic flush; the owner sets it to now to flush at the next tick.
  std::chrono::steady_clock::time_point nextFlush{};

 private:
  bool flushQueue(const std::filesystem::path& diagnostics);
  void convertReports(const std::filesystem::path& diagnostics, bool share);
  void sendQueue(const std::filesystem::path& diagnostics, bool share);

  updates::Client& client;
  AccessCheck access;
  std::thread worker;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  // Per performance-report file, the digest of the content last turned into an event.
  std::map<std::filesystem::path, std::string> reported;
};

}  // namespace qrn::telemetry
