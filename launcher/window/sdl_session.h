#pragma once
// Owners of the SDL and Dear ImGui objects of the window, released in the reverse order of their
// creation.
#include <cstdint>

#include <SDL.h>

namespace oravel {

// Throws std::runtime_error with SDL's last error text.
[[noreturn]] void throwSdlError();

class SdlVideo {
 public:
  SdlVideo();  // throws std::runtime_error with SDL's error text
  ~SdlVideo();
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
};

// The resizable, high-density launcher window with its vsync renderer.
class SdlWindow {
 public:
  SdlWindow(const char* title, std::int32_t width, std::int32_t height);  // throws with SDL's text
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  SDL_Window* window() const { return window_; }
  SDL_Renderer* renderer() const { return renderer_; }
  // Pixels per window coordinate.
  float pixelDensity() const;

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

// The Dear ImGui context with its SDL platform and SDL renderer backends.
class ImGuiSession {
 public:
  ImGuiSession(SDL_Window* window, SDL_Renderer* renderer);
  ~ImGuiSession();
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
};

}  // namespace oravel
