#pragma once
// What the "Paramètres" dialog offers for one game, derived from one snapshot and the window's own
// facts. Pure functions: the dialog draws whatever these return, every frame.
#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/library/library.h"

namespace oravel {

struct SettingsContext {
  bool offline = false;
  bool gameProcess = false;  // a game (or monitor) process started by the window runs, whichever game
  std::string folderText;    // the new-folder field
};

struct SettingsButtons {
  bool move = false;       // "Changer de dossier"
  bool repair = false;     // "Réparer"
  bool uninstall = false;  // "Désinstaller"
  bool check = false;      // "Vérifier les mises à jour"
};

SettingsButtons settingsButtons(const Snapshot& snapshot, std::uint64_t game, const SettingsContext& context);

// The folder a move goes to, from the text the player typed or chose: "~" and "~/…" start in the
// home folder; anything else must be a complete path. Throws the player's message otherwise, so a
// typed "~/Jeux" never lands in a folder named "~" beside the launcher.
std::filesystem::path moveTarget(const std::string& folderText, const std::filesystem::path& home);

}  // namespace oravel
