#pragma once
// The launcher's command line: options, mode flags, and the rules that settle them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/options.h"

namespace oravel {

// Strict decimal: an optional "-" and ASCII digits, fitting in 32 bits; throws "Nombre invalide : ".
std::int32_t integer(std::string_view text);

struct CommandLine {
  enum class Answer { none, help, version };  // informational modes that end the parse at once
  Answer answer = Answer::none;

  Options options;
  std::filesystem::path statePath;
  bool statePresent = false;
  std::filesystem::path targetFolder;  // "--move-game" and "--install-dir"
  std::filesystem::path shortcutFolder;
  std::string crash;
  bool check = false;
  bool install = false;
  bool checkLauncher = false;
  bool updateLauncher = false;
  bool uninstall = false;
  bool downloadStatus = false;
  bool pauseDownload = false;
  bool machineInfo = false;
  bool telemetryFlush = false;
};

// Whether the command line opens the window (no maintenance mode asked).
bool opensWindow(const CommandLine& line);

// Options with the default service URLs.
Options defaultOptions();

// Parses elements 1 to n-1; stops at "--help" or "--launcher-version". Throws with the message.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Sizes, frame count and polling interval within their limits, else throws.
void validateOptions(const Options& options);

// Drops trailing "/" from the four service URLs and sets retired service origins back to the defaults.
void settleServiceUrls(Options& options);

// The two lines of "--help" and the document of "--launcher-version" (with their line feeds).
std::string usageText();
std::string versionText();

}  // namespace oravel
