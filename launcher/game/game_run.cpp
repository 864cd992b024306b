/*
 * Turns a GameRun into the game's command line and environment, then starts it under the platform
 * monitor. A ReleaseHold on the release stays in place for the whole run, and the monitored end is
 * copied into a GameExit.
 */
#include "launcher/game/game_run.h"

#include "engine/updates/release_hold.h"
#include "platform/monitored_game.h"
#include "platform/platform_name.h"
#include "platform/utf8_path.h"

namespace qrn::launcher {

std::vector<std::string> gameArguments(const GameRun& run) {
  // Element 0 is the executable as the platform names it. For example, gameRoot "/games/q" and
  // stateRoot "/state" give {"/games/q/quarrion", "--root", "/games/q", "--save",
  // "/state/progression.json"} on Linux.
  std::vector<std::string> arguments = {oravel::utf8(run.gameRoot / oravel::platform::executableName("quarrion")),
                                        "--root", oravel::utf8(run.gameRoot), "--save",
                                        oravel::utf8(run.stateRoot / "progression.json")};
  if (run.editor) arguments.push_back("--editor");
  if (!run.performanceReport.empty()) {
    arguments.push_back("--performance-report");
    arguments.push_back(oravel::utf8(run.performanceReport));
  }
  return arguments;
}

GameExit runGame(const GameRun& run) {
  // The game keeps its release on disk for as long as it runs, even past the monitor's end: it
  // inherits the hold.
  const qrn::updates::ReleaseHold hold(run.gameRoot);
  oravel::platform::MonitoredGame game;
  game.executable = run.gameRoot / oravel::platform::executableName("quarrion");
  game.arguments = gameArguments(run);
  // These two variables are withheld from what the game would inherit, so only the values pushed
  // below reach it. The crash folder is passed only when there is one, and the monitor flag is
  // always set.
  game.withheldVariables = {"QUARRION_CRASH_DIR", "QUARRION_LAUNCHER_MONITOR"};
  if (!run.crashFolder.empty()) game.environment.push_back("QUARRION_CRASH_DIR=" + oravel::utf8(run.crashFolder));
  game.environment.push_back("QUARRION_LAUNCHER_MONITOR=1");
  game.workingFolder = run.gameRoot;
  game.log = run.stateRoot / "game.log";
  // The hold's descriptor is handed to the game process, which is how the hold outlives the
  // monitor.
  game.inherited = hold.descriptor();
  // No crash folder means no dump path, so the monitor has nowhere to write a dump.
  if (!run.crashFolder.empty()) game.dump = run.crashFolder / "dump.bin";
  const oravel::platform::MonitoredExit end = oravel::platform::runMonitoredGame(game);
  // GameExit is built in field order: exit code, signal, dump written.
  return {end.exitCode, end.signal, end.dumpWritten};
}

}  // namespace qrn::launcher
