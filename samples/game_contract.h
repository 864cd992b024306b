#pragma once
// The games' side of the contract with the launcher and its game monitor (see README.md):
// command line, crash folder and "phase" file, dump request, performance report.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace oravel::samples {

struct GameArguments {
  std::filesystem::path root;               // "--root": the installation folder
  std::filesystem::path save;               // "--save": the progression file, empty when not given
  bool editor = false;                      // "--editor": open the workshop
  std::filesystem::path performanceReport;  // "--performance-report": where to write statistics
  std::vector<std::string> ignored;         // anything else
};

// Throws std::runtime_error for an option without its value.
GameArguments parseArguments(const std::vector<std::string>& arguments);

enum class Phase { startup, loading, playing };
const char* phaseName(Phase phase);  // "startup", "loading", "playing"

// Writes the phase word into "phase" in the folder named by QUARRION_CRASH_DIR; nothing when
// the variable is absent. Never follows a link; failures are ignored (the game goes on).
void writePhase(Phase phase);

// The 38 bytes the monitor watches for: the marker text and its terminating zero.
extern const char dumpMarker[38];

// Sends the dump request on the descriptor named by QUARRION_MONITOR_FD, then waits (at most
// 10 s) for the monitor's one-byte acknowledgement or the end of the channel. False when there is
// no channel.
bool requestDump();

// Sends `bytes` as one record on the monitor's channel and waits for its acknowledgement as
// requestDump does. False when there is no channel or the record could not be sent.
bool sendToMonitor(std::string_view bytes);

// Writes `report` to `path` through a temporary sibling and a rename, so a reader never sees
// half a report. Returns false on failure.
bool writeJsonAtomically(const std::filesystem::path& path, const nlohmann::json& report);

}  // namespace oravel::samples
