/*
 * The portable half of the games' contract. It parses the command line into GameArguments, names
 * phases, and sends the dump marker through the system-specific sendToMonitor. It writes JSON
 * reports through a temporary sibling.
 */
#include "samples/game_contract.h"

#include <fstream>
#include <stdexcept>

namespace oravel::samples {

// Sized 38 to hold the text and its terminating zero, matching the header.
const char dumpMarker[38] = "Quarrion: unhandled application error";

GameArguments parseArguments(const std::vector<std::string>& arguments) {
  GameArguments result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The value lambda advances i past the option's value. For {"--root","r","x"}, root is "r" and
    // "x" is ignored; a value starting with "--" is still taken as the value.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::runtime_error("valeur manquante pour " + argument);
      return arguments[++i];
    };
    if (argument == "--root") result.root = value();
    else if (argument == "--save") result.save = value();
    else if (argument == "--performance-report") result.performanceReport = value();
    else if (argument == "--editor") result.editor = true;
    else result.ignored.push_back(argument);
  }
  return result;
}

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::startup: return "startup";
    case Phase::loading: return "loading";
    case Phase::playing: return "playing";
  }
  // Reached only for a value outside the enumerators.
  return "startup";
}

// sizeof includes the terminating zero, so all 38 bytes are sent.
bool requestDump() { return sendToMonitor(std::string_view(dumpMarker, sizeof dumpMarker)); }

bool writeJsonAtomically(const std::filesystem::path& path, const nlohmann::json& report) {
  std::filesystem::path temporary = path;
  // The temporary is path plus ".tmp", in the same folder, so the rename stays on one volume.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << report.dump(2) << '\n';
    out.close();
    // close flushes the stream, so checking it afterwards also catches write errors reported at
    // flush.
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (!error) return true;
  // On a failed rename the temporary is removed and the target is left as it was.
  std::filesystem::remove(temporary, error);
  return false;
}

}  // namespace oravel::samples
