#pragma once
// What the launcher window keeps for its run, besides what it owns (library, panel, reporter).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/library/library.h"
#include "platform/process.h"

struct ImFont;

namespace oravel {

struct Fonts {
  ImFont* body = nullptr;     // sans 16 px, also the default font
  ImFont* display = nullptr;  // serif 65 px
  ImFont* heading = nullptr;  // serif 28 px, for the social panel
};

struct WindowState {
  std::uint64_t selectedGame = 0;
  bool socialOpen = false;
  std::array<std::string, 2> notices;  // per-game message line of the game page
  std::optional<platform::Process> gameProcess;
  std::uint64_t runningGame = 0;
  bool pendingLaunch = false;  // game 1 waits for the account check before it starts
  bool autoResume = true;
  std::chrono::steady_clock::time_point nextCheck;
  std::int32_t frameCount = 0;
  Snapshot snapshot;
  nlohmann::json preferences = nlohmann::json::object();
  std::string folderText;
  std::string settingsMessage;
  bool openSettings = false;  // open the settings popup in this frame
};

}  // namespace oravel
