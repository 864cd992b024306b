#pragma once
// The game monitor: the launcher started with "--monitor-game" runs one session of the flagship
// game, keeps a crash report when it ends badly and tells the window how it ended by its exit
// code: 0 normal end, 1 abnormal end without a kept report, 2 wrong arguments or the game could
// not be started or watched, 3 abnormal end with its report kept, 4 + the account verdict when
// the account may not play (7 also when the game itself ended with 77).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/online/playtest.h"

namespace qrn::launcher {

inline constexpr std::size_t monitorArgumentCount = 11;

// The monitor's argument vector, read.
struct MonitorSession {
  std::filesystem::path gameRoot;   // absolute
  std::filesystem::path stateRoot;  // absolute
  std::string commit;
  std::string revision;
  bool statistics = false;  // the release can write a performance report
  bool editor = false;
  std::string gameUrl;
  std::string accountUrl;
  bool allowLocalHttp = false;
};

// Throws std::runtime_error for a path that is not UTF-8. `arguments` has monitorArgumentCount elements.
MonitorSession monitorSession(const std::vector<std::string>& arguments);

// Where telemetry meets the monitor. An empty function stands for "nothing to do"; a throwing one
// changes nothing but its own result.
struct MonitorTelemetry {
  // Records the launch; returns where the game writes its performance report (empty for none).
  std::function<std::filesystem::path()> recordLaunch;
  // The diagnostics directory of the allowed account (empty for none); crash folders go below it.
  std::function<std::filesystem::path()> diagnosticsDirectory;
  // Starts the flush of the queued diagnostics in a background process.
  std::function<void()> flushInBackground;
};

// Everything after the account check: the exit code of the monitor for this verdict.
int monitorWithAccess(const MonitorSession& session, qrn::online::PlaytestStatus access,
                      const MonitorTelemetry& telemetry);

// The whole monitor: `arguments` is the process's argument vector, element 0 included.
int monitorGame(const std::vector<std::string>& arguments);

}  // namespace qrn::launcher
