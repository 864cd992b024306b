/*
 * Draws the window's frame straight into an ImGui draw list each frame: background, top bar with
 * the brand and account button, the game index, and the sidebar's settings and website buttons.
 * Sizes are design pixels multiplied by s, and the bar and sidebar use the header's topBarDesign
 * and sidebarDesign. Buttons take input through InvisibleButton and have their look drawn by hand.
 * Presses only change WindowState or call SidePanel; the settings press sets openSettings, which
 * settingsDialog acts on when it is next called.
 */
#include "launcher/window/shell.h"

#include <algorithm>
#include <string>

#include "launcher/ui/page_button.h"
#include "launcher/ui/palette.h"
#include "launcher/window/browser_link.h"
#include "launcher/window/game_page.h"
#include "launcher/window/website.h"

namespace oravel {

namespace {

// Four corners on the axes, each halfDiagonal from the centre, give a square turned 45 degrees.
// The logo draws a smaller one on top in the bar colour.
void drawDiamond(ImDrawList* list, ImVec2 centre, float halfDiagonal, ImU32 colour) {
  list->AddQuadFilled(ImVec2(centre.x, centre.y - halfDiagonal), ImVec2(centre.x + halfDiagonal, centre.y),
                      ImVec2(centre.x, centre.y + halfDiagonal), ImVec2(centre.x - halfDiagonal, centre.y), colour);
}

// The outlined buttons of the top bar and the sidebar (account, settings).
bool outlinedButton(ImDrawList* list, ImFont* font, const char* identifier, const std::string& label, ImVec2 min,
                    ImVec2 size, float s, bool enabled) {
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::SetCursorScreenPos(min);
  ImGui::BeginDisabled(!enabled);
  // The invisible button takes the mouse and navigation input. Hover and focus are read before
  // EndDisabled so they refer to this button.
  const bool pressed = ImGui::InvisibleButton(identifier, size);
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = navigationFocused();
  ImGui::EndDisabled();

  // Disabled buttons get the raised fill and muted text. The hover tint is laid over the base
  // fill, and the outline changes colour under navigation focus. 8 is the corner radius.
  list->AddRectFilled(min, max, enabled ? palette::sidebar : palette::raised, 8.0f);
  if (hovered) list->AddRectFilled(min, max, palette::hover, 8.0f);
  list->AddRect(min, max, focused ? palette::focus : palette::line, 8.0f);
  // The label is measured at the size it is drawn with, then centred in both directions.
  const ImVec2 textSize = font->CalcTextSizeA(15 * s, FLT_MAX, 0.0f, label.c_str());
  list->AddText(font, 15 * s, ImVec2(min.x + (size.x - textSize.x) / 2, min.y + (size.y - textSize.y) / 2),
                enabled ? palette::text : palette::muted, label.c_str());
  return pressed && enabled;
}

}  // namespace

void drawShell(ImDrawList* list, const Fonts& fonts, const std::array<Picture, 2>& pictures, float s, ImVec2 display,
               WindowState& state, SidePanel& panel, const Options& options) {
  const float W = display.x;
  const float H = display.y;
  const float top = topBarDesign * s;
  const float side = sidebarDesign * s;
  const bool online = !options.offline;

  list->AddRectFilled(ImVec2(0, 0), display, palette::background);
  list->AddRectFilled(ImVec2(0, top), ImVec2(side, H), palette::sidebar);
  list->AddRectFilled(ImVec2(0, 0), ImVec2(W, top), palette::raised);
  list->AddLine(ImVec2(0, top), ImVec2(W, top), palette::line);
  list->AddLine(ImVec2(side, top), ImVec2(side, H), palette::line);

  drawDiamond(list, ImVec2(36 * s, 34 * s), 12 * s, palette::focus);
  drawDiamond(list, ImVec2(36 * s, 34 * s), 5 * s, palette::raised);
  list->AddText(fonts.body, 22 * s, ImVec2(60 * s, 23 * s), palette::text, "Oravel Games");

  const bool connected = panel.connected();
  const std::string account = panel.label();
  // The account button fits its label plus 32 design pixels, kept between 136 and 260. For
  // example, a 150-wide label at s = 1 gives 182.
  const float accountWidth =
      std::clamp(32 * s + fonts.body->CalcTextSizeA(15 * s, FLT_MAX, 0.0f, account.c_str()).x, 136 * s, 260 * s);
  // Right-aligned with a 24 margin; disabled when offline.
  if (outlinedButton(list, fonts.body, "Compte", account, ImVec2(W - accountWidth - 24 * s, 15 * s),
                     ImVec2(accountWidth, 38 * s), s, online)) {
    // When connected the press toggles the social panel; otherwise it shows the login and opens
    // the panel.
    if (connected) {
      state.socialOpen = !state.socialOpen;
    } else {
      panel.showAccountLogin();
      state.socialOpen = true;
    }
  }

  gameIndex(list, pictures, fonts.body, state.snapshot, s, side, top, state.selectedGame);

  // Offsets from H keep the divider and both sidebar buttons anchored to the bottom edge as the
  // window height changes.
  list->AddLine(ImVec2(20 * s, H - 111 * s), ImVec2(213 * s, H - 111 * s), palette::line);
  if (outlinedButton(list, fonts.body, "Paramètres", "Paramètres", ImVec2(17 * s, H - 97 * s), ImVec2(199 * s, 40 * s),
                     s, true)) {
    // Clearing the field and message gives each opening an empty dialog. openSettings is consumed
    // by settingsDialog on its next call.
    state.folderText.clear();
    state.settingsMessage.clear();
    state.openSettings = true;
  }

  const std::string site = websiteUrl();
  const std::string host = hostName(site);
  const PageButton website{"Site",           host.c_str(),      ImVec2(17 * s, H - 48 * s), ImVec2(199 * s, 30 * s),
                           12 * s,           palette::sidebar, palette::muted,              online};
  // Browser failures from this button go to the selected game's notice, not the settings message.
  if (pageButton(list, fonts.body, website)) openInBrowser(state, site, state.notices[state.selectedGame]);
}

}  // namespace oravel
