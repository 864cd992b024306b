#pragma once
// Splits the player's input into passes of the frame loop so that the toolkit sees every press.
// Dear ImGui 1.86 reads the state of keys and mouse buttons once per frame, and the pointer's
// place when the frame starts: a key pressed and released between two frames, two clicks, or a
// click and then a move of the pointer, would reach it as one state and be lost. A pass ends
// before the event that would change again a key or a button that already changed in it, before a
// pointer move that follows a button change, and before a press that follows a pointer move (the
// toolkit's tabs and overlapping items take a click only where the pointer was in the frame
// before); that event opens the next pass.
#include <optional>
#include <set>
#include <utility>

#include <SDL_events.h>

namespace oravel {

class InputPass {
 public:
  // Whether `event` belongs to a later pass; when it does not, it is counted in this one.
  bool endsBefore(const SDL_Event& event);
  // Starts the next pass.
  void clear();
  // Where the pass's last pointer event placed the pointer, in window coordinates: the place its
  // clicks happened, which the system's pointer may have left since.
  std::optional<std::pair<int, int>> pointer() const { return pointer_; }

 private:
  std::set<SDL_Scancode> keys_;  // keys that went down or up in this pass
  std::set<Uint8> buttons_;      // mouse buttons that went down or up in this pass
  bool moved_ = false;           // the pointer moved in this pass
  std::optional<std::pair<int, int>> pointer_;
};

}  // namespace oravel
