/*
 * Checks takeDroppedFile against a table of drop events built with SDL-allocated names. Each row
 * asserts the returned path and that the event's name pointer was cleared; a key event is then
 * checked to be ignored.
 */
#include "launcher/window/dropped_file.h"

#include <cstring>

#include <gtest/gtest.h>

namespace oravel {
namespace {

// Copies the name into SDL_malloc memory, as SDL does, so takeDroppedFile's SDL_free matches the
// allocation. A null name leaves file null, as for the start of a drop.
SDL_Event drop(Uint32 type, Uint32 window, const char* name) {
  SDL_Event event{};
  event.type = type;
  event.drop.windowID = window;
  if (name) {
    event.drop.file = static_cast<char*>(SDL_malloc(std::strlen(name) + 1));
    std::strcpy(event.drop.file, name);
  }
  return event;
}

// Under the address sanitizer a name left unfreed fails the run.
TEST(DroppedFile, OnlyFilesDroppedOnThisWindowAndEveryNameFreed) {
  const struct {
    const char* name;
    Uint32 type;
    Uint32 window;
    const char* file;
    std::optional<std::string> path;
  } rows[] = {
      {"file on this window", SDL_DROPFILE, 7, "/tmp/chat é.png", "/tmp/chat é.png"},
      {"file on another window", SDL_DROPFILE, 8, "/tmp/chat.png", std::nullopt},
      {"text", SDL_DROPTEXT, 7, "bonjour", std::nullopt},
      {"begin without a name", SDL_DROPBEGIN, 7, nullptr, std::nullopt},
      {"empty name", SDL_DROPFILE, 7, "", std::nullopt},
  };
  for (const auto& row : rows) {
    SDL_Event event = drop(row.type, row.window, row.file);
    EXPECT_TRUE(isDropEvent(event)) << row.name;
    EXPECT_EQ(takeDroppedFile(event, 7), row.path) << row.name;
    EXPECT_EQ(event.drop.file, nullptr) << row.name;
  }
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  EXPECT_FALSE(isDropEvent(key));
  EXPECT_EQ(takeDroppedFile(key, 7), std::nullopt);
}

}  // namespace
}  // namespace oravel
