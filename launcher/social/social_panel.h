#pragma once
// The social side panel of the launcher window and the owner of the account state the window
// shows (signed in or not, playtest access, the account button's label).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/online/playtest.h"
#include "launcher/ui/picture_decoder.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;
struct ImFont;

namespace qrn {

// Optional texture hooks; an empty hook means the panel uses the renderer directly.
struct SocialTextures {
  std::function<SDL_Texture*(const unsigned char* rgba, int width, int height)> create;
  std::function<void(SDL_Texture*)> destroy;
  // The decoding of a download answer, on the decoding thread (throws to refuse the picture);
  // empty: the checked decoding of received pictures.
  using Decode = std::function<oravel::DecodedPicture(const nlohmann::json& answer)>;
  Decode decode{};
};

class SocialPanel {
 public:
  // online false makes a panel without an account connection. passive panels never poll "/me".
  SocialPanel(std::filesystem::path stateDirectory, SDL_Window* window, SDL_Renderer* renderer, bool online,
              std::string serviceUrl, bool allowLocal, SocialTextures textures, bool passive);
  ~SocialPanel();
  SocialPanel(const SocialPanel&) = delete;
  SocialPanel& operator=(const SocialPanel&) = delete;

  // True when the panel consumed the event.
  bool handle(const SDL_Event& event);
  // The network work of one frame.
  void tick(bool inGame);
  // True while the panel shows something that changes without input (a reply came in since it was
  // last drawn, a transfer or a browser opening is under way): the window keeps drawing frames meanwhile.
  bool active() const;
  // When what the panel shows next changes with time alone (a toast or a notification ends, the
  // sign-in code's countdown ticks): the window draws a frame then. time_point::max() when nothing does.
  std::chrono::steady_clock::time_point nextTimedChange() const;
  // Draws the panel below a top bar of topInset pixels; writes false into open to close itself.
  void draw(float scale, bool& open, float topInset);

  bool connected() const;
  online::PlaytestStatus playtestStatus() const;
  // Shows the browser sign-in prompt from the next draw while the panel is open.
  void showAccountLogin();
  // Asks the account service for the account again.
  void refreshAccount();
  // The account button's text.
  std::string label() const;
  // The panel's visible state for the diagnostics report.
  nlohmann::json report() const;
  void setHeadingFont(ImFont* font);
  // The window's X id, which the file chooser's dialog belongs to (0: none).
  void setParentWindow(std::uint64_t window);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace qrn
