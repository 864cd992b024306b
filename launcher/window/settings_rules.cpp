/*
 * Derives the settings dialog's button states and a move's destination folder. Both functions read
 * only their arguments, and the dialog calls them every frame and when a move is pressed.
 */
#include "launcher/window/settings_rules.h"

#include <stdexcept>

#include "platform/utf8_path.h"

namespace oravel {

namespace {

const char* const incompleteFolder = "Indiquez le chemin complet du dossier, par exemple ~/Jeux ou /home/joueur/Jeux.";

}  // namespace

SettingsButtons settingsButtons(const Snapshot& snapshot, std::uint64_t game, const SettingsContext& context) {
  const GameInfo& info = snapshot.games[game];
  // An action on any game, or any game process the window started, disables all four buttons, not
  // only those of the selected game.
  const bool busy = !snapshot.idle() || context.gameProcess;
  SettingsButtons buttons;
  buttons.move = !busy && !context.folderText.empty();
  // Repair needs a revision to repair from, either an installed one or a published one.
  buttons.repair = !busy && !context.offline && (!info.revision.empty() || !info.available.empty());
  buttons.uninstall = !busy && (!info.revision.empty() || info.pending);
  buttons.check = !busy && !context.offline;
  return buttons;
}

std::filesystem::path moveTarget(const std::string& folderText, const std::filesystem::path& home) {
  // Only a bare "~" or a "~/" prefix is expanded. "~autre" or "~Jeux" fall through and are refused
  // as relative paths.
  if (folderText == "~" || folderText.starts_with("~/")) {
    if (home.empty() || !home.is_absolute()) throw std::runtime_error(incompleteFolder);
    std::string rest = folderText.substr(1);
    // Slashes after the tilde are dropped, so "~//Jeux" gives home/Jeux and "~/" gives home
    // itself.
    rest.erase(0, rest.find_first_not_of('/'));
    return rest.empty() ? home : home / fromUtf8(rest);
  }
  const std::filesystem::path target = fromUtf8(folderText);
  if (!target.is_absolute()) throw std::runtime_error(incompleteFolder);
  return target;
}

}  // namespace oravel
