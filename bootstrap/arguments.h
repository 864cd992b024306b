#pragma once
// What the bootstrap reads from the player's arguments; everything else goes to the launcher as is.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qrn::bootstrap {

struct Arguments {
  std::vector<std::string> passed;                 // the arguments after the program's own path
  std::optional<std::string> stateFolder;          // the value of the last "--state"
  bool waitForLauncher = false;                    // a mode whose result the caller reads
};

// Fails with "Valeur manquante : --state" when "--state" ends the list.
Arguments readArguments(std::vector<std::string> arguments);

// The launcher's arguments: the player's, with the last "--state" value replaced by the state
// root, or "--state" and the state root appended when there was none.
std::vector<std::string> launcherArguments(const Arguments& arguments, const std::string& stateRoot);

}  // namespace qrn::bootstrap
