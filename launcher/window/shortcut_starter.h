#pragma once
// The program a desktop shortcut starts. A shortcut that named the executable of the release
// running when it was made would start nothing once a self-update switched releases and the old
// one was cleaned away; so shortcuts made by a launcher of an installed release name a copy of
// it (and of its icon) in state root / "launcher" / "entry", outside every release folder. That
// copy, started, runs outside the installed release and hands over to the current one as any
// launcher does. Each window start refreshes it from the release it runs from.
#include <filesystem>

namespace oravel {

// The folder of the copy, inside the state tree.
std::filesystem::path starterFolder(const std::filesystem::path& stateRoot);

// Whether `programFolder` is a launcher release folder of the state tree at `stateRoot`.
bool runsFromInstalledRelease(const std::filesystem::path& programFolder, const std::filesystem::path& stateRoot);

// The executable a shortcut should start: the copy in the state tree, written or refreshed from
// `programFolder` when that is a launcher release of the tree; otherwise (a launcher run from its
// build or another folder) the executable of `programFolder` itself. Throws std::runtime_error
// with the shortcut's message when the copy cannot be written.
std::filesystem::path shortcutProgram(const std::filesystem::path& programFolder, const std::filesystem::path& stateRoot);

// Refreshes an existing copy from `programFolder` (a launcher release of the tree); nothing when
// there is no copy yet or the launcher runs from elsewhere. Never throws.
void refreshShortcutStarter(const std::filesystem::path& programFolder, const std::filesystem::path& stateRoot);

}  // namespace oravel
