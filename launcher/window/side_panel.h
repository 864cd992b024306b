#pragma once
// The side panel as the window sees it: the few calls the frame loop and the pages make. The
// window owns the panel through this interface and knows nothing else of it; the program's entry
// supplies the panel (the social panel) through a factory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/online/playtest.h"

struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;
struct ImFont;

namespace oravel {

class SidePanel {
 public:
  virtual ~SidePanel() = default;

  // True when the panel consumed the event.
  virtual bool handle(const SDL_Event& event) = 0;
  // The network work of one frame.
  virtual void tick(bool inGame) = 0;
  // True while the panel shows something that changes without input: the window keeps drawing.
  virtual bool active() const = 0;
  // When what the panel shows next changes with time alone; time_point::max() when nothing does.
  virtual std::chrono::steady_clock::time_point nextTimedChange() const = 0;
  // Draws the panel below a top bar of topInset pixels; writes false into open to close itself.
  virtual void draw(float scale, bool& open, float topInset) = 0;

  virtual bool connected() const = 0;
  virtual qrn::online::PlaytestStatus playtestStatus() const = 0;
  // Shows the account's sign-in prompt from the next draw while the panel is open.
  virtual void showAccountLogin() = 0;
  // Asks the account service for the account again.
  virtual void refreshAccount() = 0;
  // The account button's text.
  virtual std::string label() const = 0;
  // The panel's visible state for the diagnostics report.
  virtual nlohmann::json report() const = 0;
  virtual void setHeadingFont(ImFont* font) = 0;
};

// What the window gives the panel it makes once its window and renderer exist.
struct SidePanelSetup {
  std::filesystem::path stateRoot;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool online = false;
  std::string accountUrl;
  bool allowLocalHttp = false;
  // The window's X id, for the dialogs the panel opens; 0 when not known.
  std::uint64_t nativeWindow = 0;
};

using SidePanelFactory = std::function<std::unique_ptr<SidePanel>(const SidePanelSetup&)>;

}  // namespace oravel
