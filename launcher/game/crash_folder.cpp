/*
 * Handles the crash folder of one game run. prepareReport makes a fresh, empty folder before the
 * game starts. readPhase and validDump read what the game and the monitor left in it.
 * writeCrashReport combines them into "report.json", and removeCrashFolder discards the folder
 * when no report is kept.
 */
#include "launcher/game/crash_folder.h"

#include <random>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "engine/updates/state_tree.h"
#include "platform/input_file.h"
#include "platform/minidump.h"
#include "platform/platform_name.h"
#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace qrn::launcher {

namespace fs = std::filesystem;

// An empty diagnostics path returns an empty path before anything on disk is touched.
fs::path prepareReport(const fs::path& diagnosticsDirectory) {
  if (diagnosticsDirectory.empty()) return {};
  const fs::path crashes = diagnosticsDirectory / "crashes";
  // If "crashes" is a link, the folder could land wherever the link points, so no folder is made
  // and nothing is followed.
  if (fs::is_symlink(oravel::platform::entryStatus(crashes))) return {};
  fs::create_directories(crashes);
  std::random_device random("default");
  std::string seed;
  // Eight 32-bit draws, each in decimal followed by "/", form the seed. Hashing it gives a
  // 64-digit hexadecimal name that does not show the draws themselves.
  for (int i = 0; i < 8; ++i) seed += std::to_string(static_cast<std::uint32_t>(random())) + "/";
  const fs::path folder = crashes / qrn::updates::sha256Text(seed);
  // create_directory returns false when the entry already exists, so a name clash gives an empty
  // path and an existing folder is never reused.
  return fs::create_directory(folder) ? folder : fs::path();
}

std::string readPhase(const fs::path& crashFolder) {
  // Non-blocking: a pipe left in its place by the game must not hold the monitor.
  oravel::platform::InputFile file;
  std::string first;
  // A failure to open the file as a regular file, a failed read or an empty file all give
  // "unknown". At most one byte is read.
  if (file.open(crashFolder / "phase") != oravel::platform::InputFile::Opened::done || !file.readUpTo(1, first) ||
      first.size() != 1) {
    return "unknown";
  }
  // Only the lowercase first letter matters: "startup\n" gives "startup", while "Playing" gives
  // "unknown".
  switch (first[0]) {
    case 's': return "startup";
    case 'l': return "loading";
    case 'p': return "playing";
    default: return "unknown";
  }
}

bool validDump(const fs::path& crashFolder, const GameExit& exit) {
  if (!exit.dumpWritten) return false;  // a "dump.bin" the game made itself is not a minidump
  oravel::platform::InputFile dump;  // never through a link, never waiting on a pipe
  if (dump.open(crashFolder / "dump.bin") != oravel::platform::InputFile::Opened::done) return false;
  // Both size bounds are inclusive.
  return dump.size() >= oravel::platform::smallestDump && dump.size() <= oravel::platform::largestDump;
}

void writeCrashReport(const fs::path& crashFolder, const std::string& commit, const std::string& revision,
                      const GameExit& exit, std::chrono::milliseconds elapsed) {
  const nlohmann::json report = {
      {"schema", 1},
      {"id", oravel::utf8(crashFolder.filename())},
      {"platform", oravel::platform::name},
      {"commit", commit},
      {"revision", revision},
      {"exitCode", exit.exitCode},
      {"signal", exit.signal},
      {"elapsedMs", elapsed.count()},
      {"phase", readPhase(crashFolder)},
      {"dump", validDump(crashFolder, exit) ? "minidump" : "none"},
  };
  // Written through atomicJson, so the file is either the complete report or absent.
  qrn::updates::atomicJson(crashFolder / "report.json", report);
}

void removeCrashFolder(const fs::path& crashFolder) {
  if (crashFolder.empty()) return;
  std::error_code ignored;
  // Any failure is left in `ignored` and dropped, so cleanup never throws at the caller.
  qrn::updates::removeWithoutFollowing(crashFolder, ignored);
}

}  // namespace qrn::launcher
