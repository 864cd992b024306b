// Every named key the launcher asks for, pressed through SDL and the toolkit's own SDL backend as
// the window feeds them: the helper sees that key and no other.
#include "launcher/ui/keys.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui_impl_sdl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qrn::ui {
namespace {

class NamedKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("keys", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no settings file in the working folder
    ImGui::GetIO().Fonts->Build();
    ASSERT_TRUE(ImGui_ImplSDL2_InitForSDLRenderer(window));
  }
  void TearDown() override {
    if (ImGui::GetCurrentContext()) {
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
    }
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // One frame in which `code` went down (or up), with the Control key as given.
  void frame(SDL_Scancode code, bool down, bool control = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = code;
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    event.key.keysym.mod = control ? KMOD_LCTRL : KMOD_NONE;
    event.key.windowID = SDL_GetWindowID(window);
    SDL_SetModState(control ? KMOD_LCTRL : KMOD_NONE);  // the backend reads modifiers from SDL's state
    ImGui_ImplSDL2_ProcessEvent(&event);
    ImGui_ImplSDL2_NewFrame();
    ImGui::GetIO().DisplaySize = ImVec2(320, 200);
    ImGui::NewFrame();
  }

  void endFrame() { ImGui::EndFrame(); }

  SDL_Window* window = nullptr;
};

TEST_F(NamedKeys, EachKeyTheWindowAsksForIsSeenAndNoOther) {
  struct Case {
    const char* name;
    ImGuiKey key;
    SDL_Scancode code;
    bool control;
  };
  const std::vector<Case> cases = {
      {"Escape", ImGuiKey_Escape, SDL_SCANCODE_ESCAPE, false},
      {"Enter", ImGuiKey_Enter, SDL_SCANCODE_RETURN, false},
      {"keypad Enter", ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER, false},
      {"Tab", ImGuiKey_Tab, SDL_SCANCODE_TAB, false},
      {"left", ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT, false},
      {"right", ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT, false},
      {"up", ImGuiKey_UpArrow, SDL_SCANCODE_UP, false},
      {"down", ImGuiKey_DownArrow, SDL_SCANCODE_DOWN, false},
      {"Ctrl+A", ImGuiKey_A, SDL_SCANCODE_A, true},
      {"Ctrl+C", ImGuiKey_C, SDL_SCANCODE_C, true},
      {"Ctrl+V", ImGuiKey_V, SDL_SCANCODE_V, true},
      // The key whose scancode is Escape's named value: asking for Escape must not read it.
      {"K", ImGuiKey_COUNT, SDL_SCANCODE_K, false},
  };
  for (const Case& pressed : cases) {
    SCOPED_TRACE(pressed.name);
    frame(pressed.code, true, pressed.control);
    for (const Case& asked : cases) {
      if (asked.key == ImGuiKey_COUNT) continue;
      EXPECT_EQ(keyPressed(asked.key), asked.code == pressed.code) << "asked for " << asked.name;
    }
    if (pressed.control) {
      EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    }
    endFrame();
    frame(pressed.code, false);
    endFrame();
  }
}

}  // namespace
}  // namespace qrn::ui
