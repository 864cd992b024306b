/*
 * Runs one monitored game session. monitorGame reads the fixed argument vector, settles the state
 * root through an updates client, asks for the playtest verdict, and passes the verdict with
 * telemetry hooks to monitorWithAccess. monitorWithAccess starts the game, keeps or removes the
 * crash folder and picks the exit code. Hooks are optional, and a std::exception from any hook
 * only empties that hook's result, so telemetry never stops the game from running.
 */
#include "launcher/game/monitor.h"

#include <chrono>
#include <exception>

#include "engine/updates/client.h"
#include "launcher/core/service_origins.h"
#include "launcher/game/crash_folder.h"
#include "launcher/game/game_run.h"
#include "launcher/game/monitor_telemetry.h"
#include "platform/utf8_path.h"

namespace qrn::launcher {

namespace {

namespace fs = std::filesystem;
using qrn::online::PlaytestStatus;

// Only exactly "1" is true; "0", "true" and "" are all false.
bool flag(const std::string& text) { return text == "1"; }

// Calls an optional hook and returns a value-initialized Result, such as an empty path, when the
// function is empty or throws a std::exception.
template <typename Result>
Result swallowed(const std::function<Result()>& call) {
  if (!call) return {};
  try {
    return call();
  } catch (const std::exception&) {
    return {};
  }
}

void flush(const MonitorTelemetry& telemetry) {
  if (!telemetry.flushInBackground) return;
  try {
    telemetry.flushInBackground();
  } catch (const std::exception&) {
    // the next flush of the window sends what this one would have
  }
}

}  // namespace

MonitorSession monitorSession(const std::vector<std::string>& arguments) {
  MonitorSession session;
  // Index 1 is the mode flag and is not read. Both roots are made absolute against the monitor's
  // current directory.
  session.gameRoot = fs::absolute(oravel::fromUtf8(arguments.at(2)));
  session.stateRoot = fs::absolute(oravel::fromUtf8(arguments.at(3)));
  session.commit = arguments.at(4);
  session.revision = arguments.at(5);
  session.statistics = flag(arguments.at(6));
  session.editor = flag(arguments.at(7));
  session.gameUrl = arguments.at(8);
  session.accountUrl = arguments.at(9);
  session.allowLocalHttp = flag(arguments.at(10));
  return session;
}

int monitorWithAccess(const MonitorSession& session, PlaytestStatus access, const MonitorTelemetry& telemetry) {
  // A refused verdict returns before anything is started or created. In the tests, signInRequired
  // gives 4, invitationRequired 5, agreementRequired 6 and unavailable 7.
  if (access != PlaytestStatus::allowed) return 4 + static_cast<int>(access);

  GameRun run;
  run.gameRoot = session.gameRoot;
  run.stateRoot = session.stateRoot;
  run.editor = session.editor;
  // The launch is recorded before the game starts. If recording fails, the path is empty and the
  // game writes no performance report.
  run.performanceReport = swallowed(telemetry.recordLaunch);
  // A failure to find the diagnostics directory and a failure to create the folder both leave
  // crashFolder empty, so the game runs untraced.
  run.crashFolder = swallowed<fs::path>([&] { return prepareReport(swallowed(telemetry.diagnosticsDirectory)); });

  // The clock starts before runGame, so elapsedMs includes starting the game.
  const auto start = std::chrono::steady_clock::now();
  GameExit exit;
  try {
    exit = runGame(run);
  } catch (...) {
    removeCrashFolder(run.crashFolder);
    return 2;
  }
  // A plain exit with 77 is mapped to 7, the code of an unavailable verdict, with no report and no
  // flush.
  if (exit.exitCode == 77 && exit.signal == 0) {
    removeCrashFolder(run.crashFolder);
    return 7;
  }
  if (exit.exitCode == 0 && exit.signal == 0) {
    removeCrashFolder(run.crashFolder);
    flush(telemetry);
    return 0;
  }
  // An abnormal end with no folder cannot keep a report, so the code is 1, but queued telemetry is
  // still flushed.
  if (run.crashFolder.empty()) {
    flush(telemetry);
    return 1;
  }
  // The code is 3 when the report is written. If writing throws, the half-made folder is removed
  // and the code drops to 1.
  int code = 3;
  try {
    writeCrashReport(run.crashFolder, session.commit, session.revision, exit,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
  } catch (const std::exception&) {
    removeCrashFolder(run.crashFolder);
    code = 1;
  }
  // The flush comes after the report is written, so the background process can send it.
  flush(telemetry);
  return code;
}

int monitorGame(const std::vector<std::string>& arguments) {
  // A wrong count returns before any client is built, so nothing on disk is touched.
  if (arguments.size() != monitorArgumentCount) return 2;
  const MonitorSession session = monitorSession(arguments);
  // Validates the game service address ("Une adresse HTTPS est requise.") and settles the state root.
  qrn::updates::Client client(session.stateRoot, session.gameUrl, session.allowLocalHttp,
                              qrn::updates::Game::quarrion, std::string(oravel::defaultServiceOrigin) + "/launcher");
  const qrn::online::PlaytestAccess access =
      qrn::online::checkPlaytestAccess(client.root, session.accountUrl, session.allowLocalHttp);
  // The copy carries the client's settled root in place of the root given on the command line.
  MonitorSession settled = session;
  settled.stateRoot = client.root;
  // A refused account gets empty hooks, so no telemetry is built for it.
  if (access.status != PlaytestStatus::allowed) return monitorWithAccess(settled, access.status, {});
  return monitorWithAccess(settled, access.status, monitorTelemetry(client, settled, access));
}

}  // namespace qrn::launcher
