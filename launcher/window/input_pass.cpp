/*
 * Cuts the event queue into frame-loop passes: endsBefore records each key, button and pointer
 * change of the current pass and refuses one that repeats or follows a conflicting change, and
 * clear empties all four records before the next pass.
 */
#include "launcher/window/input_pass.h"

namespace oravel {

bool InputPass::endsBefore(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // A held key's repeats change nothing the toolkit reads once per frame.
      if (event.type == SDL_KEYDOWN && event.key.repeat) return false;
      // Insert fails for a key already changed in this pass, which ends the pass.
      return !keys_.insert(event.key.keysym.scancode).second;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.type == SDL_MOUSEBUTTONDOWN && moved_) return true;
      if (!buttons_.insert(event.button.button).second) return true;
      pointer_ = std::pair{event.button.x, event.button.y};
      return false;
    case SDL_MOUSEMOTION:
      if (!buttons_.empty()) return true;
      moved_ = true;
      pointer_ = std::pair{event.motion.x, event.motion.y};
      return false;
    default:
      return false;
  }
}

void InputPass::clear() {
  keys_.clear();
  buttons_.clear();
  moved_ = false;
  pointer_.reset();
}

}  // namespace oravel
