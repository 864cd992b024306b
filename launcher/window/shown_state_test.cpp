/*
 * Checks that sameShownState tells two shown states apart whenever any one field the player would
 * see differs. It also checks that shownSettings reports a folder chooser's answer as soon as the
 * chooser's thread writes it, before the settings dialog takes it.
 */
#include "launcher/window/shown_state.h"

#include <functional>

#include <gtest/gtest.h>

namespace oravel {
namespace {

// Each change the player would see on screen makes the next pass draw a frame.
TEST(ShownState, EveryVisibleChangeIsSeen) {
  // The base gives game 0 a revision and a download 10 of 100 bytes done, so each edit below moves
  // a value away from one already set or from its default.
  ShownState base;
  base.snapshot.games[0].revision = "r1";
  base.snapshot.games[0].progress = {"data/a.bin", 10, 100};
  // Each row pairs a label, printed when its assertion fails, with one edit to a copy of the base;
  // a shown field missed by the comparison is only caught here if a row covers it.
  const std::pair<const char*, std::function<void(ShownState&)>> changes[] = {
      {"download progress", [](ShownState& s) { s.snapshot.games[0].progress.done = 11; }},
      {"progress text", [](ShownState& s) { s.snapshot.games[0].progress.text = "data/b.bin"; }},
      {"second game", [](ShownState& s) { s.snapshot.games[1].available = "r2"; }},
      {"paused", [](ShownState& s) { s.snapshot.games[0].paused = true; }},
      {"error", [](ShownState& s) { s.snapshot.games[0].error = "Lien symbolique refusé."; }},
      {"failure", [](ShownState& s) { s.snapshot.games[0].failure = "Téléchargement refusé (HTTP 503)."; }},
      {"download size", [](ShownState& s) { s.snapshot.games[0].downloadSize = 1024; }},
      {"speed", [](ShownState& s) { s.snapshot.games[0].bytesPerSecond = 2048; }},
      {"time left", [](ShownState& s) { s.snapshot.games[0].secondsLeft = 12; }},
      {"action", [](ShownState& s) { s.snapshot.action = Action::check; }},
      {"launcher progress", [](ShownState& s) { s.snapshot.launcherProgress.done = 1; }},
      {"launcher update", [](ShownState& s) { s.snapshot.launcherUpdating = true; }},
      {"account check", [](ShownState& s) { s.snapshot.accountChecked = true; }},
      {"notice", [](ShownState& s) { s.notices[1] = "Impossible d’ouvrir le navigateur."; }},
      {"selection", [](ShownState& s) { s.selectedGame = 1; }},
      {"panel", [](ShownState& s) { s.socialOpen = true; }},
      {"game ended", [](ShownState& s) { s.gameRunning = true; }},
      {"signed in", [](ShownState& s) { s.connected = true; }},
      {"playtest", [](ShownState& s) { s.playtest = qrn::online::PlaytestStatus::allowed; }},
      {"account label", [](ShownState& s) { s.accountLabel = "Aline"; }},
      {"settings message", [](ShownState& s) { s.settings.message = "Impossible d’ouvrir le navigateur."; }},
      {"folder chooser shown", [](ShownState& s) { s.settings.folderChooserBusy = true; }},
      {"folder chosen", [](ShownState& s) { s.settings.folderAnswered = true; }},
  };
  // A state must read as the same as itself, or every row below would pass for the wrong reason.
  EXPECT_TRUE(sameShownState(base, base));
  for (const auto& [name, change] : changes) {
    // A fresh copy per row keeps each edit alone, so a failure names exactly one field.
    ShownState changed = base;
    change(changed);
    EXPECT_FALSE(sameShownState(base, changed)) << name;
  }
}

// The folder chooser answers on its own thread, between frames: the answer waiting for the dialog,
// even a cancel (an empty path), is a change to draw.
TEST(ShownState, AFolderChooserAnswerIsSeenBeforeTheDialogTakesIt) {
  // A default WindowState holds a FolderChoice with no path: the chooser has not answered yet.
  WindowState state;
  EXPECT_FALSE(shownSettings(state).folderAnswered);
  // The empty path stands for a cancel: folderAnswered follows whether path holds a value, not
  // what the value is.
  for (const std::string path : {"/home/aline/Jeux", ""}) {
    state.folderChoice->path = path;
    EXPECT_TRUE(shownSettings(state).folderAnswered) << path;
    // Resetting the path makes the choice unanswered again before the next path is tried.
    state.folderChoice->path.reset();
  }
  // Writing the answer alone made no chooser, so no chooser is reported busy.
  EXPECT_FALSE(shownSettings(state).folderChooserBusy) << "no chooser made yet";
}

}  // namespace
}  // namespace oravel
