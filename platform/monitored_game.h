#pragma once
// The flagship game run under the monitor: started with its output in a log, watched until it
// ends, and dumped (a minidump beside its crash report) when it crashes or asks for a dump while it
// keeps running. Here the game is traced with ptrace and asks through a socket whose descriptor it
// finds in QUARRION_MONITOR_FD (the game's side is told in samples/README.md); on Windows, the
// debugging interface and its debug-output marker, and MiniDumpWriteDump.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace oravel::platform {

struct MonitoredGame {
  std::filesystem::path executable;
  std::vector<std::string> arguments;          // the argument vector, the program's name first
  std::vector<std::string> environment;        // NAME=value the game gets beside the monitor's own
  std::vector<std::string> withheldVariables;  // names of the monitor's variables the game does not get
  std::filesystem::path workingFolder;
  std::filesystem::path log;                   // standard output and error; never a link, never waited on
  FileHandle::Native inherited = FileHandle::invalid;  // an open handle the game keeps (its release hold)
  std::filesystem::path dump;                  // where a dump goes; empty: the game runs unwatched
};

struct MonitoredExit {
  std::uint32_t exitCode = 0;  // 128 + the signal when a signal ended the game, as shells say
  std::int32_t signal = 0;     // the terminating signal, 0 after an exit
  bool dumpWritten = false;    // the monitor itself wrote the dump
};

// Starts the game and waits for its end. Throws std::runtime_error with the player's message when
// it cannot be started ("Démarrage du jeu impossible.") or its end cannot be learnt.
MonitoredExit runMonitoredGame(const MonitoredGame& game);

}  // namespace oravel::platform
