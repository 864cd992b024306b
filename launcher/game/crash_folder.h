#pragma once
// The crash folder of one game run: made empty before the game starts, kept with "report.json"
// when the game ended abnormally, removed otherwise.
#include <chrono>
#include <filesystem>
#include <string>

#include "launcher/game/game_run.h"

namespace qrn::launcher {

// A new, empty folder "crashes/<64 hexadecimal digits>" below the diagnostics directory, or an
// empty path when there is no diagnostics directory, "crashes" is a link or the folder exists.
// Throws std::filesystem errors when the file system fails.
std::filesystem::path prepareReport(const std::filesystem::path& diagnosticsDirectory);

// "startup", "loading", "playing" or "unknown", from the first byte of the game's "phase" file.
// Only a regular file is read, never through a link.
std::string readPhase(const std::filesystem::path& crashFolder);

// Whether "dump.bin" is the monitor's own dump of a size that may be sent.
bool validDump(const std::filesystem::path& crashFolder, const GameExit& exit);

// Writes "report.json" atomically. Throws when it cannot be written.
void writeCrashReport(const std::filesystem::path& crashFolder, const std::string& commit,
                      const std::string& revision, const GameExit& exit, std::chrono::milliseconds elapsed);

// Removes the folder and what it holds, never following a link; errors are ignored.
void removeCrashFolder(const std::filesystem::path& crashFolder);

}  // namespace qrn::launcher
