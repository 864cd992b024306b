/*
 * Builds the ShownState that the frame loop compares between passes, and compares two of them.
 * Each fields() overload ties the members that count into a tuple of references, so a single ==
 * covers them all; games are compared one by one. shownSettings reads the folder answer under the
 * FolderChoice mutex, which the chooser callback also takes when it writes.
 */
#include "launcher/window/shown_state.h"

#include <mutex>
#include <tuple>

#include "platform/file_chooser.h"

namespace oravel {

namespace {

auto fields(const qrn::updates::Progress& progress) { return std::tie(progress.text, progress.done, progress.total); }

// A GameInfo member left out of this tuple can change without causing a new frame.
auto fields(const GameInfo& game) {
  return std::tuple_cat(std::tie(game.revision, game.available, game.commit, game.error, game.directory,
                                 game.unpublished, game.pending, game.paused, game.failure, game.downloadSize,
                                 game.bytesPerSecond, game.secondsLeft),
                        fields(game.progress));
}

bool sameSnapshot(const Snapshot& a, const Snapshot& b) {
  for (std::size_t game = 0; game < a.games.size(); ++game)
    if (fields(a.games[game]) != fields(b.games[game])) return false;
  return std::tie(a.restart, a.launcherError, a.action, a.actionGame, a.launcherUpdating, a.accountStatus,
                  a.accountChecked) == std::tie(b.restart, b.launcherError, b.action, b.actionGame,
                                                b.launcherUpdating, b.accountStatus, b.accountChecked) &&
         fields(a.launcherProgress) == fields(b.launcherProgress);
}

auto fields(const ShownState& shown) {
  return std::tie(shown.notices, shown.selectedGame, shown.socialOpen, shown.gameRunning, shown.pendingLaunch,
                  shown.connected, shown.playtest, shown.accountLabel, shown.settings.message,
                  shown.settings.folderChooserBusy, shown.settings.folderAnswered);
}

}  // namespace

ShownState shownState(const WindowState& state, const SidePanel& panel) {
  return {state.snapshot,         state.notices,       state.selectedGame,     state.socialOpen,
          state.gameProcess.has_value(), state.pendingLaunch, panel.connected(), panel.playtestStatus(),
          panel.label(),          shownSettings(state)};
}

ShownSettings shownSettings(const WindowState& state) {
  // Busy is false when no chooser has been created yet.
  ShownSettings shown{state.settingsMessage, state.folderChooser && state.folderChooser->busy()};
  std::lock_guard lock(state.folderChoice->mutex);
  // Any answer counts, even a cancel's empty path, because takeChosenFolder still has to consume
  // it on a drawn frame.
  shown.folderAnswered = state.folderChoice->path.has_value();
  return shown;
}

bool sameShownState(const ShownState& a, const ShownState& b) {
  // The smaller fields are compared first; the snapshot is walked only when they all match.
  return fields(a) == fields(b) && sameSnapshot(a.snapshot, b.snapshot);
}

}  // namespace oravel
