/*
 * Reads two things from the player's arguments, the value of the last "--state" and whether any
 * mode in kWaitingModes appears, and keeps the full list untouched in passed. launcherArguments
 * later rebuilds the launcher's list from that copy. Both functions find "--state" through
 * lastStateValue, so a value that looks like an option is still treated as a folder.
 */
#include "bootstrap/arguments.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/updates/file_primitives.h"

namespace qrn::bootstrap {
namespace {

// Matched exactly and with case, so "--CHECK" makes nothing wait.
constexpr std::array<std::string_view, 6> kWaitingModes = {"--frames", "--launcher-version", "--check",
                                                           "--install", "--check-launcher", "--update-launcher"};

// Index of the value of the last "--state", or nothing.
std::optional<std::size_t> lastStateValue(const std::vector<std::string>& arguments) {
  std::optional<std::size_t> result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--state") continue;
    if (i + 1 == arguments.size()) updates::fail("Valeur manquante : --state");
    // Skips the value as well, so in {"--state", "--state", "x"} the second "--state" is a value
    // and not a new option, and result ends at 1.
    result = ++i;
  }
  return result;
}

}  // namespace

Arguments readArguments(std::vector<std::string> arguments) {
  Arguments result;
  // Called before the scan, so a trailing "--state" fails before anything is read.
  if (const auto value = lastStateValue(arguments)) result.stateFolder = arguments[*value];
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--state") {
      ++i;  // its value is a folder, never a mode
      continue;
    }
    if (std::find(kWaitingModes.begin(), kWaitingModes.end(), arguments[i]) != kWaitingModes.end()) {
      result.waitForLauncher = true;
    }
  }
  result.passed = std::move(arguments);
  return result;
}

std::vector<std::string> launcherArguments(const Arguments& arguments, const std::string& stateRoot) {
  std::vector<std::string> result = arguments.passed;
  // Replaced in place to keep the player's order; earlier "--state" values stay as given.
  if (const auto value = lastStateValue(result)) {
    result[*value] = stateRoot;
  } else {
    result.push_back("--state");
    result.push_back(stateRoot);
  }
  return result;
}

}  // namespace qrn::bootstrap
