#include "launcher/window/sdl_session.h"

#include <algorithm>
#include <stdexcept>

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace oravel {

void throwSdlError() { throw std::runtime_error(SDL_GetError()); }

SdlVideo::SdlVideo() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    const std::runtime_error error(SDL_GetError());
    SDL_Quit();
    throw error;
  }
}

SdlVideo::~SdlVideo() { SDL_Quit(); }

SdlWindow::SdlWindow(const char* title, std::int32_t width, std::int32_t height) {
  // Hidden until the renderer exists: an OpenGL renderer recreates the window, and a window shown
  // before that would flash and then be replaced by another.
  window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!window_) throwSdlError();
  SDL_SetWindowMinimumSize(window_, 920, 620);
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) {
    const std::runtime_error error(SDL_GetError());
    SDL_DestroyWindow(window_);
    throw error;
  }
  // Where the display honours vertical sync it paces presenting; the frame loop keeps its own pace
  // for the displays that do not.
  SDL_RenderSetVSync(renderer_, 1);
  SDL_ShowWindow(window_);
}

SdlWindow::~SdlWindow() {
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
}

float SdlWindow::pixelDensity() const {
  int windowWidth = 0, windowHeight = 0, pixelWidth = 0, pixelHeight = 0;
  SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
  if (SDL_GetRendererOutputSize(renderer_, &pixelWidth, &pixelHeight) != 0 || windowWidth <= 0) return 1.0f;
  return static_cast<float>(pixelWidth) / static_cast<float>(windowWidth);
}

ImGuiSession::ImGuiSession(SDL_Window* window, SDL_Renderer* renderer) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The toolkit keeps no settings or log of its own.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (!ImGui_ImplSDL2_InitForSDLRenderer(window)) {
    ImGui::DestroyContext();
    throw std::runtime_error("Interface graphique indisponible.");
  }
  if (!ImGui_ImplSDLRenderer_Init(renderer)) {
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    throw std::runtime_error("Interface graphique indisponible.");
  }
}

ImGuiSession::~ImGuiSession() {
  ImGui_ImplSDLRenderer_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
}

}  // namespace oravel
