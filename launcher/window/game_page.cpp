/*
 * Draws the selected game's page and the sidebar list of games with Dear ImGui draw lists, every
 * size multiplied by s, and acts on the page's primary button. gamePage gathers a PageContext from
 * the window state, side panel and options, then draws the hero picture, the status and detail
 * lines, an optional progress bar and the button. press sends the button's action to the library,
 * the browser or the panel. Playing game 0 starts it at once; game 1 first queues an account check
 * and sets pendingLaunch. watchGame reaps an ended game process and finishes that pending launch
 * once the snapshot is idle.
 */
#include "launcher/window/game_page.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/updates/player_message.h"
#include "launcher/ui/page_button.h"
#include "launcher/ui/palette.h"
#include "launcher/window/browser_link.h"
#include "launcher/window/game_launch.h"
#include "launcher/window/preferences.h"

namespace oravel {

namespace {

ImU32 withAlpha(int red, int green, int blue, int alpha) { return IM_COL32(red, green, blue, alpha); }

// Positions are unscaled pixels times s. The picture spans from (261, 96) to 28 from the right and
// 164 from the bottom, and the texts are placed upward from that bottom edge.
void drawHero(ImDrawList* list, const Fonts& fonts, const Picture& picture, std::uint64_t game, float s,
              ImVec2 display) {
  const ImVec2 min(261 * s, 96 * s);
  const ImVec2 max(display.x - 28 * s, display.y - 164 * s);
  drawCovered(list, picture, min, max, 12 * s);

  // The shading is inset by one pixel, inside the outline drawn last.
  const ImVec2 innerMin(min.x + 1, min.y + 1);
  const ImVec2 innerMax(max.x - 1, max.y - 1);
  const ImU32 clear = withAlpha(10, 16, 24, 0);
  // A horizontal fade, dark on the left (alpha 106) and clear on the right.
  // AddRectFilledMultiColor takes colours in the order upper-left, upper-right, bottom-right,
  // bottom-left.
  list->AddRectFilledMultiColor(innerMin, innerMax, withAlpha(10, 16, 24, 106), clear, clear,
                                withAlpha(10, 16, 24, 106));
  // A vertical fade starting 13% down the picture: clear at the top, darkening to alpha 189 at the
  // bottom right and 250 at the bottom left, under the texts.
  const float shadeTop = innerMin.y + 0.13f * (innerMax.y - innerMin.y);
  list->AddRectFilledMultiColor(ImVec2(innerMin.x, shadeTop), innerMax, clear, clear, withAlpha(10, 16, 24, 189),
                                withAlpha(10, 16, 24, 250));
  list->AddRect(min, max, palette::line, 12 * s);

  const float bottom = display.y - 164 * s;
  list->AddText(fonts.body, 15 * s, ImVec2(294 * s, bottom - 158 * s), palette::accent(accents[game]), genres[game]);
  list->AddText(fonts.display, 60 * s, ImVec2(291 * s, bottom - 134 * s), palette::text, gameNames[game]);
  // The wrap width ends 22 pixels before the picture's right edge: display.x − 28 − 294 − 22,
  // times s.
  list->AddText(fonts.body, 17 * s, ImVec2(294 * s, bottom - 56 * s), palette::text, descriptions[game], nullptr,
                display.x - 28 * s - 294 * s - 22 * s);
}

// The editor preference, false when unset, chooses whether game 0 starts in its editor. Any
// exception becomes game 0's notice instead of leaving the press.
void launchFlagship(WindowState& state, PageServices& services) {
  try {
    const bool workshop = preferenceFlag(state.preferences, "editor", false);
    state.gameProcess = launchQuarrion(*services.clients[0], workshop, services.options);
    // Set only after the process has started, so a failed start leaves runningGame as it was.
    state.runningGame = 0;
  } catch (const std::exception& error) {
    state.notices[0] = qrn::updates::playerMessage(error);
  }
}

// The game's notice is cleared first, so any notice after the press comes from this action.
void press(const PrimaryButton& button, std::uint64_t game, WindowState& state, PageServices& services) {
  state.notices[game].clear();
  switch (button.action) {
    case PrimaryAction::pause:
      services.library.pause();
      break;
    case PrimaryAction::install:
      services.library.start(Action::install, game);
      break;
    case PrimaryAction::agreement:
      // Opens the account site's terms page; this game's notice is passed along for openInBrowser
      // to fill.
      openInBrowser(state, services.options.accountUrl + "/auth/web/?mode=terms", state.notices[game]);
      break;
    case PrimaryAction::signIn:
      services.panel.showAccountLogin();
      state.socialOpen = true;
      break;
    case PrimaryAction::play:
      // A running check for updates stops (the account check of game 1 follows it at once).
      if (game == 1) {
        // Game 1 does not start here. The account check is queued, and pendingLaunch lets
        // watchGame start the game once the library is idle.
        services.library.start(Action::verifyAccount, 1);
        state.pendingLaunch = true;
      } else {
        // Game 0 starts at once, after any running update check is stopped.
        services.library.stopCheck();
        launchFlagship(state, services);
      }
      break;
  }
}

}  // namespace

// Copies what the page's texts and button depend on. The notice is that of the game asked for,
// which need not be the selected one.
PageContext pageContext(const WindowState& state, const SidePanel& panel, const Options& options,
                        std::uint64_t game) {
  PageContext context;
  context.offline = options.offline;
  context.connected = panel.connected();
  context.playtest = panel.playtestStatus();
  context.gameProcess = state.gameProcess.has_value();
  context.runningGame = state.runningGame;
  context.notice = state.notices[game];
  return context;
}

// Draws the two-game list, one 65-pixel row every 75 pixels below the top bar. A click writes the
// row into selected within the same frame, so the highlight follows at once.
void gameIndex(ImDrawList* list, const std::array<Picture, 2>& pictures, ImFont* body, const Snapshot& snapshot,
               float s, float sidebarWidth, float topBarHeight, std::uint64_t& selected) {
  list->AddText(body, 12 * s, ImVec2(23 * s, topBarHeight + 31 * s), palette::muted, "BIBLIOTHÈQUE");
  for (std::uint64_t game = 0; game < 2; ++game) {
    const ImVec2 min(12 * s, topBarHeight + (63 + 75 * static_cast<float>(game)) * s);
    const ImVec2 size(sidebarWidth - 24 * s, 65 * s);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // PushID keeps apart the two buttons that share the label ##jeu.
    ImGui::PushID(static_cast<int>(game));
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton("##jeu", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool focused = navigationFocused();
    ImGui::PopID();
    if (clicked) selected = game;
    const bool isSelected = selected == game;

    // The fill shows on click, selection or hover. For the outline, the focus colour takes
    // precedence over the selected line.
    if (clicked || isSelected || hovered) list->AddRectFilled(min, max, palette::raised, 9 * s);
    if (focused)
      list->AddRect(min, max, palette::focus, 9 * s);
    else if (isSelected)
      list->AddRect(min, max, palette::line, 9 * s);
    // The selected row gets a 3-pixel accent bar on its left edge, inset 15 pixels at top and
    // bottom.
    if (isSelected)
      list->AddRectFilled(ImVec2(min.x, min.y + 15 * s), ImVec2(min.x + 3 * s, max.y - 15 * s),
                          palette::accent(accents[game]), 2 * s);
    drawCovered(list, pictures[game], ImVec2(min.x + 11 * s, min.y + 10 * s), ImVec2(min.x + 57 * s, min.y + 55 * s),
                5 * s);
    list->AddText(body, 17 * s, ImVec2(min.x + 69 * s, min.y + 12 * s), palette::text, gameNames[game]);
    list->AddText(body, 12 * s, ImVec2(min.x + 69 * s, min.y + 36 * s), palette::muted,
                  gameSubtitle(snapshot, game).c_str());
  }
}

// Everything is drawn for state.selectedGame only, and a press of the button is handled within the
// same frame.
void gamePage(ImDrawList* list, const Fonts& fonts, const std::array<Picture, 2>& pictures, float s, ImVec2 display,
              WindowState& state, PageServices& services) {
  const std::uint64_t game = state.selectedGame;
  const Snapshot& snapshot = state.snapshot;
  drawHero(list, fonts, pictures[game], game, s, display);

  const ImVec2 panelMin(261 * s, display.y - 146 * s);
  const ImVec2 panelMax(display.x - 28 * s, display.y - 28 * s);
  list->AddRectFilled(panelMin, panelMax, palette::sidebar, 12 * s);
  list->AddRect(panelMin, panelMax, palette::line, 12 * s);

  const PageContext context = pageContext(state, services.panel, services.options, game);
  // The status and detail text starts at 284 (261 + 23). The button's left edge is display.x −
  // 245, and the wrap stops 14 pixels before it; e.g. at a width of 1280 and s = 1, the wrap is
  // 737, so text runs from 284 to 1021 and the button starts at 1035.
  const float wrap = (display.x - 245 * s) - 261 * s - 37 * s;
  const std::string status = statusLine(snapshot, game, context);
  list->AddText(fonts.body, 19 * s, ImVec2(261 * s + 23 * s, panelMin.y + 23 * s), palette::text, status.c_str(),
                nullptr, wrap);

  const DetailLine detail = detailLine(snapshot, game, context);
  list->AddText(fonts.body, 14 * s, ImVec2(284 * s, panelMin.y + 54 * s),
                detail.tone == Tone::error ? palette::error : palette::muted, detail.text.c_str(), nullptr, wrap);
  if (detail.progressBar) {
    const ImVec2 trackMin(284 * s, display.y - 51 * s);
    const ImVec2 trackMax(display.x - 51 * s, display.y - 46 * s);
    list->AddRectFilled(trackMin, trackMax, palette::line, 3 * s);
    // fraction scales the track width; e.g. 0.25 at a width of 1280 and s = 1 fills 0.25 × (1229 −
    // 284) ≈ 236 pixels. Nothing is drawn when filled is zero or less.
    const float filled = static_cast<float>(detail.fraction) * (trackMax.x - trackMin.x);
    if (filled > 0)
      list->AddRectFilled(trackMin, ImVec2(trackMin.x + filled, trackMax.y), palette::accent(accents[game]), 3 * s);
  }

  const PrimaryButton primary = primaryButton(snapshot, game, context);
  // The button sits inside the panel, 24 pixels from its right edge (display.x − 28), and is
  // disabled unless primary.enabled.
  const PageButton button{"Action",
                          primary.label.c_str(),
                          ImVec2(display.x - 28 * s - 193 * s - 24 * s, panelMin.y + 30 * s),
                          ImVec2(193 * s, 48 * s),
                          16 * s,
                          palette::accent(accents[game]),
                          palette::darkText,
                          primary.enabled};
  if (pageButton(list, fonts.body, button)) press(primary, game, state, services);
}

void watchGame(WindowState& state, PageServices& services) {
  if (state.gameProcess) {
    // When poll reports an exit, the process is dropped, which frees gameProcess for a new start.
    const std::optional<platform::ProcessExit> exit = state.gameProcess->poll();
    if (exit) {
      state.gameProcess.reset();
      // A run ended by a signal has no exit code of its own: it counts as an unexpected end.
      const int code = exit->signal != 0 ? -1 : exit->code;
      if (code != 0) {
        state.notices[state.runningGame] = exitNotice(state.runningGame, code);
        // Only after an unexpected end of game 0: the account is refreshed and the reporter's next
        // flush is moved to now.
        if (state.runningGame == 0) {
          services.panel.refreshAccount();
          services.reporter.nextFlush = std::chrono::steady_clock::now();
        }
      }
    }
  }

  const Snapshot& snapshot = state.snapshot;
  // The pending launch waits while a game still runs or the library is busy. It is cleared as soon
  // as those allow it to proceed, so it is tried only once.
  if (!state.pendingLaunch || state.gameProcess || !snapshot.idle()) return;
  state.pendingLaunch = false;
  // When the account check did not finish, the launch is dropped without a notice.
  if (!snapshot.accountChecked) return;
  // Status 3 starts the game, 2 and 1 leave a notice saying why not, and any other value opens the
  // account login.
  switch (snapshot.accountStatus) {
    case 3:
      try {
        state.gameProcess = launchVeyport(*services.clients[1], services.options);
        state.runningGame = 1;
      } catch (const std::exception& error) {
        state.notices[1] = qrn::updates::playerMessage(error);
      }
      break;
    case 2:
      state.notices[1] = "Vérification du compte indisponible. Réessayez en ligne.";
      break;
    case 1:
      state.notices[1] = "Validez votre adresse courriel pour jouer à Veyport.";
      break;
    default:
      services.panel.showAccountLogin();
      state.socialOpen = true;
      break;
  }
}

}  // namespace oravel
