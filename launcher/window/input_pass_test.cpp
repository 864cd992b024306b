/*
 * Checks how InputPass cuts event sequences into passes: events of keys, buttons, motion and text
 * are fed through a helper that counts each pass's size, and a second test follows where the
 * pointer sits as passes end and restart.
 */
#include "launcher/window/input_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oravel {
namespace {

SDL_Event key(Uint32 type, SDL_Scancode code, bool repeat = false) {
  SDL_Event event{};
  event.type = type;
  event.key.keysym.scancode = code;
  event.key.repeat = repeat ? 1 : 0;
  return event;
}

SDL_Event button(Uint32 type, Uint8 which, int x, int y) {
  SDL_Event event{};
  event.type = type;
  event.button.button = which;
  event.button.x = x;
  event.button.y = y;
  return event;
}

SDL_Event motion(int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

SDL_Event text() {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  return event;
}

// The sizes of the passes a queue of events is cut into.
std::vector<int> passes(const std::vector<SDL_Event>& events) {
  InputPass input;
  // Starts with one empty pass, so an empty queue yields {0} and the first event always counts in
  // the first pass.
  std::vector<int> sizes{0};
  for (const SDL_Event& event : events) {
    if (input.endsBefore(event)) {
      // Mirrors handleEvents in the window, which clears the pass and then takes the held-over
      // event first.
      input.clear();
      sizes.push_back(0);
      EXPECT_FALSE(input.endsBefore(event));  // an event always fits a fresh pass
    }
    ++sizes.back();
  }
  return sizes;
}

TEST(InputPass, EveryPressAndReleaseGetsAFrameOfItsOwn) {
  const SDL_Scancode enter = SDL_SCANCODE_RETURN, a = SDL_SCANCODE_A;
  // In "two keys down together", A and Enter go down in one pass; A's release would change A
  // again, so it opens a second pass, giving {2, 1}.
  struct Case {
    std::string name;
    std::vector<SDL_Event> events;
    std::vector<int> passes;
  } cases[] = {
      {"press and release of one key", {key(SDL_KEYDOWN, enter), key(SDL_KEYUP, enter)}, {1, 1}},
      {"three Enter presses",
       {key(SDL_KEYDOWN, enter), key(SDL_KEYUP, enter), key(SDL_KEYDOWN, enter), key(SDL_KEYUP, enter),
        key(SDL_KEYDOWN, enter), key(SDL_KEYUP, enter)},
       {1, 1, 1, 1, 1, 1}},
      {"two keys down together", {key(SDL_KEYDOWN, a), key(SDL_KEYDOWN, enter), key(SDL_KEYUP, a)}, {2, 1}},
      {"typed text and its key", {key(SDL_KEYDOWN, a), text(), text(), key(SDL_KEYUP, a)}, {3, 1}},
      {"a held key's repeats", {key(SDL_KEYDOWN, a), key(SDL_KEYDOWN, a, true), key(SDL_KEYDOWN, a, true)}, {3}},
      {"a move, then a click", {motion(1, 1), button(SDL_MOUSEBUTTONDOWN, 1, 1, 1), button(SDL_MOUSEBUTTONUP, 1, 1, 1)},
       {1, 1, 1}},
      {"a click where the pointer is", {button(SDL_MOUSEBUTTONDOWN, 1, 1, 1), button(SDL_MOUSEBUTTONUP, 1, 1, 1)}, {1, 1}},
      {"a click, then a move elsewhere",
       {button(SDL_MOUSEBUTTONDOWN, 1, 1, 1), button(SDL_MOUSEBUTTONUP, 1, 1, 1), motion(9, 9)},
       {1, 1, 1}},
      {"a drag", {button(SDL_MOUSEBUTTONDOWN, 1, 1, 1), motion(2, 2), motion(3, 3), motion(4, 4)}, {1, 3}},
      {"moves without a button", {motion(1, 1), motion(2, 2), motion(3, 3)}, {3}},
      {"left and right buttons", {button(SDL_MOUSEBUTTONDOWN, 1, 1, 1), button(SDL_MOUSEBUTTONDOWN, 3, 1, 1)}, {2}},
  };
  // The drag gives {1, 3}: a move after a press ends the first pass, and in the new pass no button
  // is recorded, so all three moves fit.
  for (const Case& c : cases) EXPECT_EQ(passes(c.events), c.passes) << c.name;
}

TEST(InputPass, ThePointerIsWhereThePassLastPlacedIt) {
  InputPass input;
  EXPECT_FALSE(input.pointer());
  input.endsBefore(motion(5, 6));
  EXPECT_EQ(input.pointer(), (std::pair{5, 6}));
  EXPECT_TRUE(input.endsBefore(button(SDL_MOUSEBUTTONDOWN, 1, 7, 8)));  // the press waits for a frame of hover
  input.clear();
  input.endsBefore(button(SDL_MOUSEBUTTONDOWN, 1, 7, 8));
  EXPECT_EQ(input.pointer(), (std::pair{7, 8}));
  EXPECT_TRUE(input.endsBefore(motion(100, 100)));  // the release of the click stays where it was
  // A refused event leaves the pointer as it was; only events counted in the pass move it.
  EXPECT_EQ(input.pointer(), (std::pair{7, 8}));
  input.clear();
  // Clear forgets the pointer, so a pass without pointer events leaves the toolkit's own mouse
  // position alone.
  EXPECT_FALSE(input.pointer());
}

}  // namespace
}  // namespace oravel
