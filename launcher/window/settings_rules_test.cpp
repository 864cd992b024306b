/*
 * Table tests for the two settings rules. Each row holds a case name and the four expected button
 * states, or a typed folder text and its expected target, and a failure prints the row's name or
 * text. Snapshots put the game under test at index 0 and an installed game at index 1, so rows can
 * show that activity on the other game still disables everything.
 */
#include "launcher/window/settings_rules.h"

#include <gtest/gtest.h>

namespace oravel {
namespace {

GameInfo installed() {
  GameInfo info;
  info.revision = "r1";
  info.available = "r1";
  return info;
}

// A pending download with no installed revision: uninstall is allowed here only through the
// pending flag.
GameInfo halfDownloaded() {
  GameInfo info;
  info.available = "r2";
  info.pending = true;
  return info;
}

// Published but never installed: repair is allowed, uninstall is not.
GameInfo publishedOnly() {
  GameInfo info;
  info.available = "r2";
  return info;
}

// actionGame lets a row place the running action on either game.
Snapshot snapshotOf(GameInfo info, Action action = Action::none, std::uint64_t actionGame = 0) {
  Snapshot snapshot;
  snapshot.games[0] = info;
  snapshot.games[1] = installed();
  snapshot.action = action;
  snapshot.actionGame = actionGame;
  return snapshot;
}

// The default folder is absolute, so move stays enabled unless a row empties the field.
SettingsContext context(bool offline = false, bool gameProcess = false, std::string folder = "/srv/jeux") {
  return {offline, gameProcess, std::move(folder)};
}

TEST(SettingsButtons, EnabledByTheSnapshotAndTheWindowsFacts) {
  const struct {
    const char* name;
    Snapshot snapshot;
    SettingsContext context;
    bool move, repair, uninstall, check;
  } rows[] = {
      {"installed, idle, online", snapshotOf(installed()), context(), true, true, true, true},
      {"empty folder field", snapshotOf(installed()), context(false, false, ""), false, true, true, true},
      {"offline keeps move and uninstall", snapshotOf(installed()), context(true), true, false, true, false},
      {"action running on this game", snapshotOf(installed(), Action::install, 0), context(), false, false, false, false},
      {"action running on the other game", snapshotOf(installed(), Action::check, 1), context(), false, false, false, false},
      {"game process of the other game", snapshotOf(installed()), context(false, true), false, false, false, false},
      {"nothing installed nor known", snapshotOf(GameInfo{}), context(), true, false, false, true},
      {"published, not installed", snapshotOf(publishedOnly()), context(), true, true, false, true},
      {"half downloaded", snapshotOf(halfDownloaded()), context(), true, true, true, true},
      {"half downloaded, offline", snapshotOf(halfDownloaded()), context(true), true, false, true, false},
  };
  for (const auto& row : rows) {
    const SettingsButtons buttons = settingsButtons(row.snapshot, 0, row.context);
    EXPECT_EQ(buttons.move, row.move) << row.name;
    EXPECT_EQ(buttons.repair, row.repair) << row.name;
    EXPECT_EQ(buttons.uninstall, row.uninstall) << row.name;
    EXPECT_EQ(buttons.check, row.check) << row.name;
  }
  // The rules read the game they are asked about.
  EXPECT_TRUE(settingsButtons(snapshotOf(GameInfo{}), 1, context()).uninstall);
}

TEST(SettingsMoveTarget, HomeIsExpandedAndIncompletePathsAreRefused) {
  // A fixed absolute home makes the expected targets exact, e.g. "~/Jeux/Quarrion" must become
  // /home/joueur/Jeux/Quarrion.
  const std::filesystem::path home = "/home/joueur";
  const struct {
    const char* text;
    const char* target;  // nullptr: refused
  } rows[] = {
      {"~", "/home/joueur"},
      {"~/", "/home/joueur"},
      {"~/Jeux/Quarrion", "/home/joueur/Jeux/Quarrion"},
      {"/srv/jeux", "/srv/jeux"},
      {"/srv/jeux é", "/srv/jeux é"},
      {"~autre/Jeux", nullptr},
      {"Jeux", nullptr},
      {"./Jeux", nullptr},
      {"~Jeux", nullptr},
  };
  for (const auto& row : rows) {
    if (row.target) {
      EXPECT_EQ(moveTarget(row.text, home), std::filesystem::path(row.target)) << row.text;
    } else {
      EXPECT_THROW(moveTarget(row.text, home), std::runtime_error) << row.text;
    }
  }
  // An empty home refuses tilde paths, as in the dialog when no home folder could be found.
  EXPECT_THROW(moveTarget("~/Jeux", {}), std::runtime_error) << "no home folder";
  try {
    // Checks the exact text the player sees, not only the exception type.
    moveTarget("Jeux", home);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Indiquez le chemin complet du dossier, par exemple ~/Jeux ou /home/joueur/Jeux.");
  }
}

}  // namespace
}  // namespace oravel
