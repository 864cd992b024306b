#pragma once
// The game index in the sidebar, the selected game's illustration and status panel, and the watch
// over the game process the window started.
#include <array>
#include <cstdint>

#include <imgui.h>

#include "engine/updates/client.h"
#include "launcher/core/options.h"
#include "launcher/library/library.h"
#include "launcher/telemetry/reporter.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/picture.h"
#include "launcher/window/page_rules.h"
#include "launcher/window/side_panel.h"
#include "launcher/window/window_state.h"

namespace oravel {

// What the page acts on, all owned by the window.
struct PageServices {
  Library& library;
  SidePanel& panel;
  qrn::telemetry::Reporter& reporter;
  std::array<qrn::updates::Client*, 2> clients;
  const Options& options;
};

PageContext pageContext(const WindowState& state, const SidePanel& panel, const Options& options,
                        std::uint64_t game);

// The sidebar's list of games; a click selects a game.
void gameIndex(ImDrawList* list, const std::array<Picture, 2>& pictures, ImFont* body, const Snapshot& snapshot,
               float scale, float sidebarWidth, float topBarHeight, std::uint64_t& selected);

// Illustration, texts, status panel, progress bar and primary button of the selected game.
void gamePage(ImDrawList* list, const Fonts& fonts, const std::array<Picture, 2>& pictures, float scale,
              ImVec2 display, WindowState& state, PageServices& services);

// Turns a finished game process into its notice, and starts game 1 once its account check is in.
void watchGame(WindowState& state, PageServices& services);

}  // namespace oravel
