#pragma once
// One run of the flagship game under the monitor: its command line, environment and standard
// handles, and the watch that dumps it when it crashes or asks for a dump.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qrn::launcher {

struct GameRun {
  std::filesystem::path gameRoot;
  std::filesystem::path stateRoot;
  std::filesystem::path performanceReport;  // empty: the game writes no performance report
  bool editor = false;
  std::filesystem::path crashFolder;  // empty: no crash capture, the game runs untraced
};

struct GameExit {
  std::uint32_t exitCode = 0;  // 128 + the signal when a signal ended the game, as shells say
  std::int32_t signal = 0;     // the terminating signal, 0 after an exit
  bool dumpWritten = false;    // the monitor itself wrote crashFolder / "dump.bin"
};

// The game's argument vector: the executable, "--root", "--save", then "--editor" and
// "--performance-report" when they apply.
std::vector<std::string> gameArguments(const GameRun& run);

// Starts the game and waits for its end. Throws std::runtime_error with the player's message when
// it cannot be started ("Démarrage du jeu impossible.") or its end cannot be learnt.
GameExit runGame(const GameRun& run);

}  // namespace qrn::launcher
