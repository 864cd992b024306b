// The launcher window: start-up, the frame loop and the teardown.
#include "launcher/window/graphical.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include "launcher/game/window_channel.h"
#include "launcher/library/library.h"
#include "launcher/telemetry/reporter.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/picture.h"
#include "launcher/ui/theme.h"
#include "launcher/window/browser_link.h"
#include "launcher/window/capture.h"
#include "launcher/window/desktop_shortcut.h"
#include "launcher/window/diagnostics.h"
#include "launcher/window/dropped_file.h"
#include "launcher/window/frame_pacer.h"
#include "launcher/window/game_page.h"
#include "launcher/window/input_pass.h"
#include "launcher/window/native_window.h"
#include "launcher/window/page_rules.h"
#include "launcher/window/preferences.h"
#include "launcher/window/sdl_session.h"
#include "launcher/window/settings_dialog.h"
#include "launcher/window/shell.h"
#include "launcher/window/shortcut_starter.h"
#include "launcher/window/shown_state.h"
#include "launcher/window/side_panel.h"
#include "launcher/window/text_cursor.h"
#include "launcher/window/window_state.h"
#include "platform/input_file.h"
#include "platform/local_channel.h"
#include "platform/platform_name.h"
#include "platform/user_folders.h"
#include "platform/utf8_path.h"

namespace oravel {

namespace {

using Clock = std::chrono::steady_clock;

// While nothing changes the loop wakes this often for its scheduled work: the periodic check, the
// game process and the browser opener, the social panel's polling and the reporter.
constexpr std::chrono::milliseconds idleWake{100};
// How often a run without a frame limit may rewrite its diagnostics report.
constexpr std::chrono::milliseconds liveReportPeriod{250};

// First start: a desktop shortcut, remembered in the preferences. Any failure is left for the
// next start to try again. Later starts refresh the program the shortcut starts, and move a
// shortcut made before there was one off the release folder it names.
void offerDesktopShortcut(const std::filesystem::path& folder, const std::filesystem::path& stateRoot,
                          WindowState& state) {
  refreshShortcutStarter(folder, stateRoot);
  try {
    if (preferenceFlag(state.preferences, "desktopShortcutCreated", false)) {
      if (!runsFromInstalledRelease(folder, stateRoot)) return;
      // Read once, without following a link, and only as much as a shortcut of ours can hold.
      constexpr std::size_t largest = 65536;
      platform::InputFile link;
      std::string entry;
      if (link.open(platform::desktopFolder() / "Quarrion - Lanceur.desktop") != platform::InputFile::Opened::done ||
          link.size() > largest || !link.readUpTo(largest, entry) ||
          entry.find(utf8(starterFolder(stateRoot))) != std::string::npos)
        return;
      qrn::createDesktopShortcut(shortcutProgram(folder, stateRoot), stateRoot, {});
      return;
    }
    qrn::createDesktopShortcut(shortcutProgram(folder, stateRoot), stateRoot, {});
    nlohmann::json updated = state.preferences;
    updated["desktopShortcutCreated"] = true;
    savePreferences(preferencesPath(stateRoot), updated);
    state.preferences = std::move(updated);
  } catch (const std::exception&) {
  }
}

// A second start of the launcher asked for this window: restored and raised above the others.
void bringToFront(SDL_Window* window) {
  SDL_ShowWindow(window);
  SDL_RestoreWindow(window);
  SDL_RaiseWindow(window);
}

// Hands every pending event to the toolkit and the social panel. `first` is an event already
// taken from the queue while waiting.
struct EventPass {
  bool quit = false;  // a quit or a close request the social panel did not take
  bool any = false;
};

// Hands the pending events to the toolkit and the panel until one belongs to the next frame's pass
// (see InputPass): that one is kept in `next` for the next pass.
EventPass handleEvents(SidePanel& panel, SDL_Window* window, SDL_Event* first, InputPass& input,
                       std::optional<SDL_Event>& next) {
  EventPass pass;
  input.clear();
  auto handle = [&](SDL_Event& event) {
    pass.any = true;
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (isDropEvent(event)) {
      std::optional<std::string> path = takeDroppedFile(event, SDL_GetWindowID(window));
      if (path) {
        event.drop.file = path->data();  // lent to the panel for this call; the window frees it
        panel.handle(event);
        event.drop.file = nullptr;
      }
      return;
    }
    if (panel.handle(event)) return;
    if (event.type == SDL_QUIT) pass.quit = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
        event.window.windowID == SDL_GetWindowID(window))
      pass.quit = true;
  };
  const auto take = [&](SDL_Event& event) {
    if (input.endsBefore(event)) {
      next = event;
      return false;
    }
    handle(event);
    return true;
  };
  if (first && !take(*first)) return pass;
  SDL_Event event;
  while (SDL_PollEvent(&event))
    if (!take(event)) break;
  return pass;
}

// Waits up to `timeout` for an event; true with the event taken from the queue.
bool waitForEvent(SDL_Event& event, Clock::duration timeout) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return milliseconds > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(milliseconds)) == 1;
}

int refreshRate(SDL_Window* window) {
  SDL_DisplayMode mode{};
  return SDL_GetWindowDisplayMode(window, &mode) == 0 ? mode.refresh_rate : 0;
}

// When the toolkit next needs a frame with no event to cause it: at once while an item is held (a
// pressed button, a drag) or a modal's dimming fades in, at the cursor's next blink while a text
// field has the focus and its cursor blinks (or when the blink stops), else never.
Clock::time_point toolkitFrameDue(Clock::time_point now, const CursorBlink& blink) {
  const ImGuiContext& toolkit = *ImGui::GetCurrentContext();
  if (ImGui::GetTopMostPopupModal() && toolkit.DimBgRatio < 1.0f) return now;
  const ImGuiInputTextState& field = toolkit.InputTextState;
  if (field.ID != 0 && field.ID == toolkit.ActiveId) {
    if (!toolkit.IO.ConfigInputTextCursorBlink) return Clock::time_point::max();
    return std::min(now + untilCursorBlink(field.CursorAnim), blink.stops());
  }
  return ImGui::IsAnyItemActive() ? now : Clock::time_point::max();
}

// One automatic resume of an unfinished download that the player did not pause.
void resumeDownload(WindowState& state, Library& library) {
  for (std::uint64_t game = 0; game < 2; ++game) {
    const GameInfo& info = state.snapshot.games[game];
    if (info.pending && !info.paused && !info.available.empty()) {
      library.start(Action::install, game);
      return;
    }
  }
}

}  // namespace

std::filesystem::path graphical(qrn::updates::Client& quarrion, qrn::updates::Client& veyport, const Options& options,
                                const SidePanelFactory& makePanel) {
  const std::filesystem::path folder = platform::executableFolder();
  const bool online = !options.offline;
  const auto pollInterval = std::chrono::seconds(std::max(options.pollSeconds, 0));

  // Listening before the window shows, so that a second start once it is seen can bring it up.
  // Without the channel a second start still refuses itself; it only cannot raise this window.
  platform::LocalListener channel;
  channel.open(quarrion.root, qrn::launcher::windowChannelName);

  SdlVideo video;
  SdlWindow window("Oravel Games", options.width, options.height);
  ImGuiSession imgui(window.window(), window.renderer());
  qrn::theme::apply(false);
  qrn::setApplicationIcon(window.window(), folder / "oravel.png");
  std::array<Picture, 2> pictures{loadPicture(window.renderer(), folder / "launcher.png"),
                                  loadPicture(window.renderer(), folder / "veyport.jpg")};
  const Fonts fonts = loadFonts(folder, std::max(1.5f, window.pixelDensity()));

  Library library(quarrion, veyport, options);
  const std::uint64_t nativeWindow = qrn::x11WindowOf(window.window());
  const std::unique_ptr<SidePanel> panelOwner = makePanel({quarrion.root, window.window(), window.renderer(), online,
                                                           options.accountUrl, options.allowLocalHttp, nativeWindow});
  SidePanel& panel = *panelOwner;
  qrn::telemetry::Reporter reporter(quarrion, options.accountUrl, options.allowLocalHttp);
  panel.setHeadingFont(fonts.heading);

  // Declared last so that the game process handle is the first thing released.
  WindowState state;
  state.selectedGame = std::min<std::uint64_t>(options.game, 1);
  state.nativeWindow = nativeWindow;
  state.autoResume = online;
  if (options.panel == "social" || options.panel == "account") state.socialOpen = true;
  if (options.panel == "account") panel.showAccountLogin();
  if (options.panel == "settings") state.openSettings = true;

  state.snapshot = library.snapshot();
  if (online) library.start(Action::check, 0);
  state.nextCheck = Clock::now() + pollInterval;

  state.preferences = preferences(preferencesPath(quarrion.root));
  if (options.frames <= 0) offerDesktopShortcut(folder, quarrion.root, state);

  PageServices services{library, panel, reporter, {&quarrion, &veyport}, options};
  // A "--frames" run draws a frame in every pass, so that its frame count means the same wherever
  // it runs; only the refresh interval paces it.
  const bool everyPass = options.frames > 0;
  FramePacer pacer(FramePacer::intervalOf(refreshRate(window.window())), idleWake);
  ShownState shown = shownState(state, panel);
  std::filesystem::path result;
  const auto windowReport = [&] {
    return diagnosticsReport(state.snapshot, state.selectedGame, panel.report(),
                             {{"open", state.settingsOpen},
                              {"message", state.settingsMessage},
                              {"folder", state.folderText},
                              {"controls", state.settingsControls}});
  };
  // The frames drawn so far go with each report written, never into the comparison that decides
  // whether to write one: a frame alone changes nothing shown.
  const auto withFrames = [&](nlohmann::json report) {
    report["frames"] = state.frameCount;
    return report;
  };
  nlohmann::json lastReport;
  Clock::time_point nextReport{};
  InputPass input;
  CursorBlink blink(Clock::now());
  std::optional<SDL_Event> nextPassEvent;  // the first event of the next pass, taken from the queue
  for (;;) {
    std::this_thread::sleep_until(pacer.earliestStart());
    SDL_Event first;
    bool hasFirst = false;
    if (nextPassEvent) {
      first = *nextPassEvent;
      nextPassEvent.reset();
      hasFirst = true;
    } else {
      hasFirst = !everyPass && waitForEvent(first, pacer.eventWait(Clock::now()));
    }
    const EventPass events = handleEvents(panel, window.window(), hasFirst ? &first : nullptr, input, nextPassEvent);
    if (events.quit) break;
    const auto passStart = Clock::now();
    for (const std::string& message : channel.take()) {
      if (message == qrn::launcher::showWindowMessage) bringToFront(window.window());
    }

    // One idle state for the whole pass: the steps below see the library as it was at its start.
    state.snapshot = library.snapshot();
    const bool idle = state.snapshot.idle();

    watchGame(state, services);
    watchBrowser(state);

    if (!state.gameProcess && options.frames <= 0 && !state.snapshot.restart.empty()) {
      result = state.snapshot.restart;
      break;
    }

    if (state.autoResume && idle && !state.gameProcess) {
      resumeDownload(state, library);
      state.autoResume = false;
    }

    state.nextCheck = nextAutomaticCheck(state.snapshot, state.nextCheck, passStart, pollInterval);
    if (online && idle && !state.gameProcess && passStart >= state.nextCheck) {
      library.start(Action::check, 0);
      state.nextCheck = passStart + pollInterval;
    }

    panel.tick(state.gameProcess.has_value());
    if (online && panel.playtestStatus() == qrn::online::PlaytestStatus::allowed) reporter.tick();

    ShownState current = shownState(state, panel);
    const FramePacer::Change change = everyPass || events.any ? FramePacer::Change::input
                                      : panel.active() || !sameShownState(current, shown)
                                          ? FramePacer::Change::shown
                                          : FramePacer::Change::none;
    shown = std::move(current);
    if (events.any) blink.input(passStart);
    if (!pacer.pass(passStart, change)) continue;
    pacer.setRefreshInterval(FramePacer::intervalOf(refreshRate(window.window())));
    ImGui::GetIO().ConfigInputTextCursorBlink =
        blink.blinks(passStart, (SDL_GetWindowFlags(window.window()) & SDL_WINDOW_INPUT_FOCUS) != 0);

    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The pass's clicks happened where its pointer events say, wherever the pointer is now.
    if (const auto place = input.pointer(); place && ImGui::IsMousePosValid())
      ImGui::GetIO().MousePos = ImVec2(static_cast<float>(place->first), static_cast<float>(place->second));
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float scale = layoutScale(display.x, display.y);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    // Without padding or border the window clips nothing of the display: the shell reaches every edge.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("Bibliothèque###bibliotheque", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    drawShell(list, fonts, pictures, scale, display, state, panel, options);
    gamePage(list, fonts, pictures, scale, display, state, services);
    settingsDialog(state, services, scale);
    ImGui::End();

    panel.draw(scale, state.socialOpen, topBarDesign * scale);
    Clock::time_point nextFrame = std::min(toolkitFrameDue(Clock::now(), blink), panel.nextTimedChange());

    ImGui::Render();
    SDL_SetRenderDrawColor(window.renderer(), 14, 19, 27, 255);
    SDL_RenderClear(window.renderer());
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    ++state.frameCount;
    if (!options.capturePath.empty() && captureDue(state.frameCount, options.frames))
      capture(window.renderer(), options.capturePath);
    SDL_RenderPresent(window.renderer());

    // A run without a frame limit keeps its report current, so that a reader can follow it: a frame
    // drawn too soon after the last report asks for another when the next one is due.
    if (!options.diagnostics.empty() && options.frames <= 0) {
      if (passStart >= nextReport) {
        nlohmann::json report = windowReport();
        if (report != lastReport) {
          writeDiagnostics(options.diagnostics, withFrames(report));
          lastReport = std::move(report);
        }
        nextReport = passStart + liveReportPeriod;
      } else {
        nextFrame = std::min(nextFrame, nextReport);
      }
    }
    pacer.frameAt(nextFrame);

    if (options.frames > 0 && state.frameCount >= options.frames) break;
  }

  if (!options.diagnostics.empty()) writeDiagnostics(options.diagnostics, withFrames(windowReport()));
  return result;
}

}  // namespace oravel
