#pragma once
// The frame around the game page: background, top bar with logo, brand and account button, and
// the sidebar with the game index and the settings and website buttons.
#include <array>

#include <imgui.h>

#include "launcher/core/options.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/picture.h"
#include "launcher/window/side_panel.h"
#include "launcher/window/window_state.h"

namespace oravel {

inline constexpr float topBarDesign = 68.0f;
inline constexpr float sidebarDesign = 233.0f;

void drawShell(ImDrawList* list, const Fonts& fonts, const std::array<Picture, 2>& pictures, float scale,
               ImVec2 display, WindowState& state, SidePanel& panel, const Options& options);

}  // namespace oravel
