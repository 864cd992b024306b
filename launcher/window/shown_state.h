#pragma once
// What the window shows from its model, compared between passes of the frame loop: a pass in
// which none of it changed and no event came draws no frame.
#include <array>
#include <cstdint>
#include <string>

#include "launcher/library/library.h"
#include "launcher/online/playtest.h"
#include "launcher/window/side_panel.h"
#include "launcher/window/window_state.h"

namespace oravel {

// The settings dialog's parts that change between frames: the browser's failure line, the folder
// chooser's dialog opening and closing, and its answer (even a cancel) waiting to fill the field.
struct ShownSettings {
  std::string message;
  bool folderChooserBusy = false;
  bool folderAnswered = false;
};

struct ShownState {
  Snapshot snapshot;
  std::array<std::string, 2> notices;
  std::uint64_t selectedGame = 0;
  bool socialOpen = false;
  bool gameRunning = false;
  bool pendingLaunch = false;
  bool connected = false;
  qrn::online::PlaytestStatus playtest{};
  std::string accountLabel;
  ShownSettings settings;
};

ShownState shownState(const WindowState& state, const SidePanel& panel);
ShownSettings shownSettings(const WindowState& state);
bool sameShownState(const ShownState& a, const ShownState& b);

}  // namespace oravel
