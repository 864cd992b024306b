#pragma once
// What the launcher window keeps for its run, besides what it owns (library, panel, reporter).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/library/library.h"
#include "platform/file_chooser.h"
#include "platform/process.h"
#include "platform/url_opener.h"

namespace oravel {

// The folder picked in the desktop's folder chooser, written on the chooser's thread.
struct FolderChoice {
  std::mutex mutex;
  std::optional<std::string> path;  // set once the chooser answered; empty when cancelled
};

struct WindowState {
  std::uint64_t selectedGame = 0;
  bool socialOpen = false;
  std::array<std::string, 2> notices;  // per-game message line of the game page
  std::optional<platform::Process> gameProcess;
  std::uint64_t runningGame = 0;
  bool pendingLaunch = false;  // game 1 waits for the account check before it starts
  std::optional<platform::UrlOpening> browser;  // a web page being opened
  std::string* browserFailureLine = nullptr;    // the message line that tells when it fails
  bool autoResume = true;
  std::chrono::steady_clock::time_point nextCheck;
  std::int32_t frameCount = 0;
  Snapshot snapshot;
  nlohmann::json preferences = nlohmann::json::object();
  std::string folderText;
  std::string settingsMessage;
  bool openSettings = false;  // open the settings popup in this frame
  std::shared_ptr<FolderChoice> folderChoice = std::make_shared<FolderChoice>();
  std::unique_ptr<platform::FileChooser> folderChooser;  // made on first use; ends a dialog left open
  std::uint64_t nativeWindow = 0;  // the window's X id, which the chooser's dialog belongs to
  bool settingsOpen = false;  // the settings popup was drawn in the last frame
  // The settings controls of the last frame: label -> enabled and rectangle, for the diagnostics report.
  nlohmann::json settingsControls = nlohmann::json::object();
};

}  // namespace oravel
